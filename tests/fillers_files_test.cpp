// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include <gtest/gtest.h>
TEST(Placeholder, Builds) {}
