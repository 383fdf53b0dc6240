#include "zuluplugin.h"
