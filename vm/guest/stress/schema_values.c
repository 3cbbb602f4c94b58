// SPDX-License-Identifier: GPL-2.0-only
/* The value tables the event table points into. */
#include "schema/value_tables.c"
