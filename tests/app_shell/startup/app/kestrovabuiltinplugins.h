// Stands in for the application's list of built-in plug-ins in the start-up test: its cases end
// before the main window exists, so no plug-in is linked.
#pragma once
