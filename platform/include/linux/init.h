/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Section markers of init and exit code: nothing is discarded here. C only:
 * the C++ library uses __init as an identifier.
 */
#ifndef MORIX_PLATFORM_LINUX_INIT_H
#define MORIX_PLATFORM_LINUX_INIT_H

#ifndef __cplusplus
#define __init
#define __exit
#define __initdata
#define __exitdata
#define __initconst
#endif

#endif /* MORIX_PLATFORM_LINUX_INIT_H */
