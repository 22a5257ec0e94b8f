#include "PluginEditor.h"
