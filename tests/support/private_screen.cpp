// Linked into every GUI test program: with ORVANTA_TEST_SCREEN=<width>x<height> in its environment
// (which orvanta_test gives each of them) the program runs its tests on a screen of its own.
#include <gtest/gtest.h>
// Xlib last: its macros (None, Status, ...) collide with gtest's names.
#include "support/private_screen.hpp"
