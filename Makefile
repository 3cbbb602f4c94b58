# SPDX-License-Identifier: GPL-2.0-only
# Out-of-tree build of morix.ko:
#   make                       for the running kernel
#   make KDIR=<build dir>      for another kernel tree
#   make ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu- KDIR=<arm64 headers>
# MORIX_WERROR=y turns warnings into errors.
KDIR ?= /lib/modules/$(shell uname -r)/build

ifneq ($(KERNELRELEASE),)
include $(src)/Kbuild
else
all: modules

modules clean:
	$(MAKE) -C $(KDIR) M=$(CURDIR) $@

.PHONY: all modules clean
endif
