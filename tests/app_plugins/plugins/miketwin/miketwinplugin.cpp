#include "miketwinplugin.h"
