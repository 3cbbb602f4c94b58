# SPDX-License-Identifier: GPL-2.0-only
# Out-of-tree build of morix.ko:
#   make                       for the running kernel
#   make KDIR=<build dir>      for another kernel tree
#   make ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu- KDIR=<arm64 headers>
#   make modules_install       into /lib/modules/<its kernel>/updates, with
#                              depmod (INSTALL_MOD_PATH=<root> for a staged
#                              root, INSTALL_MOD_DIR for another directory)
#   make install-dkms-source   the sources as DKMS takes them, into
#                              $(DESTDIR)/usr/src/morix-<version>
# MORIX_WERROR=y turns warnings into errors.
# Kbuild reads the file Kbuild, never this one: KERNELRELEASE set on the
# command line (as DKMS sets it) does not matter here.
KDIR ?= /lib/modules/$(shell uname -r)/build

# The module's version without its build metadata ("10.2.0+driver" is 10.2.0),
# which DKMS and the packages take.
MORIX_VERSION := $(shell sed -n 's/^\#define MORIX_DRIVER_VERSION "\([0-9.]*\).*/\1/p' \
	$(CURDIR)/uapi/morix_abi.h)
# Where a module that does not come with the kernel goes, ahead of the
# kernel's own (depmod's default search order puts updates/ first).
INSTALL_MOD_DIR ?= updates

all: modules

modules clean:
	$(MAKE) -C $(KDIR) M=$(CURDIR) $@

# The release of the kernel of KDIR, as its modules directory is named: its
# UTS_RELEASE (Debian's headers have the upstream version in kernel.release).
KERNEL_RELEASE = $(or $(shell sed -n 's/^\#define UTS_RELEASE "\(.*\)"$$/\1/p' $(KDIR)/include/generated/utsrelease.h 2>/dev/null),$(shell cat $(KDIR)/include/config/kernel.release 2>/dev/null))
DEPMOD ?= depmod

# Kbuild installs; depmod runs here, as Kbuild skips it for headers without
# System.map (a distribution's headers package). A distribution's kernel
# signs its modules with a key its headers do not have: Kbuild's own signing
# is off, and MORIX_SIGN_KEY and MORIX_SIGN_CERT (a machine-owner key, say)
# sign the module before it is installed.
MORIX_SIGN_HASH ?= sha256
modules_install:
ifneq ($(MORIX_SIGN_KEY),)
	$(KDIR)/scripts/sign-file $(MORIX_SIGN_HASH) $(MORIX_SIGN_KEY) $(MORIX_SIGN_CERT) $(CURDIR)/morix.ko
endif
	$(MAKE) -C $(KDIR) M=$(CURDIR) INSTALL_MOD_DIR=$(INSTALL_MOD_DIR) CONFIG_MODULE_SIG_ALL= modules_install
	$(DEPMOD) $(if $(INSTALL_MOD_PATH),-b $(INSTALL_MOD_PATH)) $(KERNEL_RELEASE)

# The directories the module's sources are in (module-sources.mk), and
# those of the headers alone they include, with the files that build them.
include $(CURDIR)/module-sources.mk
MORIX_KBUILD_DIRS := $(sort compat uapi $(foreach f,$(morix-module-sources) \
	$(morix-arch-sources) $(morix-schema-sources),$(firstword $(subst /, ,$(f)))))
MORIX_DKMS_DIR = $(DESTDIR)/usr/src/morix-$(MORIX_VERSION)

install-dkms-source:
	install -d $(MORIX_DKMS_DIR)
	install -m 644 Makefile Kbuild module-sources.mk dkms.conf $(MORIX_DKMS_DIR)
	cd $(CURDIR) && find $(MORIX_KBUILD_DIRS) -type f -name '*.[ch]' | \
		while read -r f; do install -D -m 644 "$$f" "$(MORIX_DKMS_DIR)/$$f" || exit; done

version:
	@echo $(MORIX_VERSION)

kernelrelease:
	@echo $(KERNEL_RELEASE)

.PHONY: all modules clean modules_install install-dkms-source version kernelrelease
