// Precompiled for the GTK shell: GTK and WebKitGTK are most of what each of its files parses.
#pragma once

#include "core.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
