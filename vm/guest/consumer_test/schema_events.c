// SPDX-License-Identifier: GPL-2.0-only
/* The event table the module is built with: parameter counts and types. */
#include "schema/event_table.c"
