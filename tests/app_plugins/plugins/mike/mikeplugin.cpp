#include "mikeplugin.h"
