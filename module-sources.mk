# SPDX-License-Identifier: GPL-2.0-only
# The sources of morix.ko, one a line, for both of its builds: Kbuild
# (Kbuild, as objects) and CMake (CMakeLists.txt, against the stand-in in
# platform/) read these lists and nothing else names a module source.
# Lines are "name := \" and then one path a line ending in " \", the last
# without; $(MORIX_ARCH) is the processor's directory under arch/.

# The module proper: loading, devices, capture, fillers and encoder.
morix-module-sources := \
	module/main.c \
	module/consumer.c \
	module/ioctl.c \
	module/mmap.c \
	module/tracepoints.c \
	capture/probes.c \
	capture/recorder.c \
	capture/ring.c \
	fillers/filler_table.c \
	fillers/generic.c \
	fillers/files.c \
	fillers/files_open.c \
	fillers/metadata.c \
	fillers/path_walk.c \
	fillers/iovec.c \
	fillers/net.c \
	fillers/sockaddr.c \
	fillers/proc.c \
	fillers/rw.c \
	fillers/mem.c \
	fillers/security.c \
	fillers/misc.c \
	encode/encoder.c \
	encode/snaplen.c \
	encode/user_page.c

# What the processor decides: the routing table of native call numbers
# (the module's own processor's only; consumers link every processor's).
morix-arch-sources := \
	arch/$(MORIX_ARCH)/syscall_table.c

# Constant tables that the consumer library compiles as well.
morix-schema-sources := \
	schema/event_table.c \
	schema/value_tables.c \
	schema/wire_types.c
