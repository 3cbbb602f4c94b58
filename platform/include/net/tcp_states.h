/* SPDX-License-Identifier: GPL-2.0-only */
/* Connection states of the internal socket record (skc_state). */
#ifndef MORIX_PLATFORM_NET_TCP_STATES_H
#define MORIX_PLATFORM_NET_TCP_STATES_H

enum {
	TCP_ESTABLISHED = 1,
	TCP_SYN_SENT,
	TCP_SYN_RECV,
	TCP_FIN_WAIT1,
	TCP_FIN_WAIT2,
	TCP_TIME_WAIT,
	TCP_CLOSE,
	TCP_CLOSE_WAIT,
	TCP_LAST_ACK,
	TCP_LISTEN,
	TCP_CLOSING,
};

#endif /* MORIX_PLATFORM_NET_TCP_STATES_H */
