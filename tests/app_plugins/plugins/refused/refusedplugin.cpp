#include "refusedplugin.h"
