#include "alphaplugin.h"
