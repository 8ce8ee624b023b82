// The look and keys every menu of the program shares.
#pragma once

#include "ui/menu.h"

// A menu definition in that look.
MenuDef make_menu(const char* title, const char* const* items, const int* hot);
