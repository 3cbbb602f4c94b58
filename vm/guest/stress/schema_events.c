// SPDX-License-Identifier: GPL-2.0-only
/* The event table the module is built with: the parameter count of each row. */
#include "schema/event_table.c"
