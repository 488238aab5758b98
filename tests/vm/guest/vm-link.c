/*
 * The guest program of the link suite (mode "link"): one of two VMs whose
 * UARTs are joined, each an end of an IrDA link. For each pairing its
 * INPUT/link file lists, it sets up its end as a user would (N_IRDA on the
 * UART's tty, the tool, the interface up, the tool again), with discovery on,
 * and then either binds a stream socket to a service name and echoes what
 * comes (role listen) or finds the other end with IRLMP_ENUMDEVICES,
 * connects, sends a few kilobytes and reads them back (role connect). A
 * pairing named ircomm-... is a serial line over the link instead: both
 * ends load ircomm-tty, the listening end opens its /dev/ircomm0 and waits
 * in the open, the other opens its own, which connects; both set the tty
 * raw, and a few kilobytes go each way, with CRTSCTS off and then on. It
 * records what it saw in RESULTS/PAIRING/ for the host to judge; the
 * host's script (tests/vm/link/judge) decides, not this program.
 *
 * The two ends keep in step over a second joined UART, the control line: a
 * barrier is "sync N" sent until the other end has said N or more.
 *
 *   vm-link INPUT TOOLS RESULTS
 *   INPUT/link: role listen|connect
 *               tool VARIANT              (TOOLS/VARIANT/quorvel)
 *               [qdisc NAME]              (the default queueing discipline
 *                                          made NAME, else the kernel's)
 *               [until-broken]            (stop after the first pairing
 *                                          whose bytes did not come back)
 *               pair NAME MODEL           (one a pairing, in order; NAME
 *                                          ircomm-...: over IrCOMM)
 *
 * RESULTS/kmsg gets the whole boot's kernel log, RESULTS/PAIRING/kmsg the
 * part of it from that pairing, with the SIR layer's requests
 * (sirdev_schedule_request, enabled through dynamic debug): each speed the
 * SIR layer was asked for.
 *
 * One file though long: one mode, whose steps run one after another (the
 * control line's barriers, the UARTs, the interface, the exchange, a
 * pairing) on state no other program has (the control line, the pairing's
 * record); what it shares with the others is in vm-guest.h.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "vm-guest.h"

/* The IrDA socket ABI (linux/irda.h, gone from the kernel's headers; AF_IRDA is the C library's). */
#define SOL_IRLMP 266
#define IRLMP_ENUMDEVICES 1
#define LSAP_ANY 0xff /* bind: any free selector; connect: the one the name has */
struct sockaddr_irda {
	sa_family_t sir_family;
	uint8_t sir_lsap_sel;
	uint32_t sir_addr;
	char sir_name[25];
};
struct irda_device_info {
	uint32_t saddr, daddr;
	char info[22];
	uint8_t charset, hints[2];
};

#define SERVICE "quorvel-link"
#define EXCHANGE_BYTES 8192

static int write_file(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	ssize_t n = -1;

	if (fd >= 0) {
		n = write(fd, text, strlen(text));
		close(fd);
	}
	if (n < 0)
		fprintf(stderr, "vm-link: %s: %s\n", path, strerror(errno));
	return n < 0 ? -1 : 0;
}

/* A file's text, kept until the next call; "" when it cannot be read. */
static const char *text_of(const char *path)
{
	static char *text;

	free(text);
	text = slurp(path);
	return text ? text : "";
}

/* ---- the record of a pairing: "key value" lines ------------------------- */

static FILE *record;

static void note(const char *key, const char *format, ...)
{
	va_list args;

	char value[256];

	va_start(args, format);
	vsnprintf(value, sizeof value, format, args);
	va_end(args);
	fprintf(record, "%s %s\n", key, value);
	fflush(record);
	/* On the console too: a hung guest's last lines say how far it got. */
	printf("vm: %s %s\n", key, value);
	fflush(stdout);
}

/* ---- the kernel's log, read once through -------------------------------- */

static int kmsg = -1;
static FILE *boot_log, *pairing_log;

static void keep_for_pairing(const char *text, size_t len)
{
	if (pairing_log)
		fwrite(text, 1, len, pairing_log);
}

static void drain_kmsg(void)
{
	kmsg_copy(kmsg, boot_log, keep_for_pairing);
	fflush(boot_log);
	if (pairing_log)
		fflush(pairing_log);
}

/* ---- the control line: barriers between the two ends -------------------- */

static int control = -1;
static char control_buffer[256];
static size_t control_used;
static int peer_step; /* the highest step the other end has said */
static int peer_stopped; /* the other end said it runs no more pairings */

static void control_read(int ms)
{
	struct pollfd p = { control, POLLIN, 0 };
	ssize_t n;

	if (poll(&p, 1, ms) <= 0)
		return;
	n = read(control, control_buffer + control_used, sizeof control_buffer - 1 - control_used);
	if (n <= 0)
		return;
	control_used += (size_t)n;
	control_buffer[control_used] = '\0';
	for (char *line = control_buffer, *end; (end = strchr(line, '\n')); line = end + 1) {
		int step;

		*end = '\0';
		if (sscanf(line, "sync %d", &step) == 1 && step > peer_step)
			peer_step = step;
		if (strcmp(line, "stop") == 0)
			peer_stopped = 1;
		memmove(control_buffer, end + 1, strlen(end + 1) + 1);
		control_used = strlen(control_buffer);
		end = control_buffer - 1;
	}
	if (control_used == sizeof control_buffer - 1) /* noise: start afresh */
		control_used = 0;
}

static void control_say(int step)
{
	char line[32];
	int n = snprintf(line, sizeof line, "sync %d\n", step);

	if (write(control, line, (size_t)n) != n) {
		/* the other end is not there yet: said again soon */
	}
}

static int step;

/* Until the other end has reached this step too; -1 after SECONDS. */
static int barrier(int seconds)
{
	const double until = now() + seconds;
	double said = 0;

	++step;
	while (peer_step < step) {
		if (peer_stopped)
			return -1;
		if (now() >= until) {
			fprintf(stderr, "vm-link: the other end did not reach step %d within %d s\n", step, seconds);
			return -1;
		}
		if (now() - said > 0.2) {
			control_say(step);
			said = now();
		}
		control_read(50);
	}
	control_say(step); /* once more: the other end may not have heard us yet */
	return 0;
}

/* ---- the UARTs ---------------------------------------------------------- */

/*
 * The 16550s on PCI (run-vm's --serial) in the order of their PCI
 * addresses: the link's, then the control line's. A tty's place in sysfs
 * is under its PCI device (since Linux 6.5 with the serial core's own
 * devices in between).
 */
static int pci_uarts(char names[2][32])
{
	struct dirent **list;
	char places[2][PATH_MAX];
	int count = scandir("/sys/class/tty", &list, NULL, alphasort), found = 0;

	for (int i = 0; i < count; ++i) {
		char path[PATH_MAX], place[PATH_MAX];

		snprintf(path, sizeof path, "/sys/class/tty/%s", list[i]->d_name);
		if (strncmp(list[i]->d_name, "ttyS", 4) == 0 && realpath(path, place) && strstr(place, "/pci") &&
		    found < 2) {
			snprintf(places[found], sizeof places[found], "%s", place);
			snprintf(names[found], sizeof names[found], "/dev/%s", list[i]->d_name);
			++found;
		}
		free(list[i]);
	}
	if (count > 0)
		free(list);
	if (found == 2 && strcmp(places[0], places[1]) > 0) {
		char swap[32];

		memcpy(swap, names[0], sizeof swap);
		memcpy(names[0], names[1], sizeof swap);
		memcpy(names[1], swap, sizeof swap);
	}
	return found;
}

static int open_raw(const char *path)
{
	struct termios t;
	int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);

	if (fd < 0 || tcgetattr(fd, &t) != 0) {
		fprintf(stderr, "vm-link: %s: %s\n", path, strerror(errno));
		return -1;
	}
	cfmakeraw(&t);
	t.c_cflag |= CLOCAL;
	cfsetspeed(&t, B115200);
	tcsetattr(fd, TCSANOW, &t);
	return fd;
}

/* ---- the interface ------------------------------------------------------ */

/* The IrDA interface there is (one: this program's line), or "". */
static void irda_interface(char name[IFNAMSIZ])
{
	struct dirent **list;
	int count = scandir("/sys/class/net", &list, NULL, alphasort);

	name[0] = '\0';
	for (int i = 0; i < count; ++i) {
		if (list[i]->d_name[0] != '.' && is_irda(list[i]->d_name))
			snprintf(name, IFNAMSIZ, "%s", list[i]->d_name);
		free(list[i]);
	}
	if (count > 0)
		free(list);
}

/* The tool as a user runs it: quorvel NAME -d MODEL (TOOL); its output in DIR/set-N.*. */
static void set_dongle(const char *tool, const char *dir, int n, const char *name, const char *model)
{
	char out[PATH_MAX], err[PATH_MAX];
	char *argv[] = { "quorvel", (char *)name, "-d", (char *)model, NULL }, *envp[] = { "LC_ALL=C", NULL };
	struct tool_run how = { tool, argv, envp, out, err, 0, 0, NULL, NULL };
	int status;

	snprintf(out, sizeof out, "%s/set-%d.out", dir, n);
	snprintf(err, sizeof err, "%s/set-%d.err", dir, n);
	if ((status = run_tool(&how)) < 0)
		note(n == 1 ? "set-1" : "set-2", "failed to run: %s", strerror(errno));
	else
		note(n == 1 ? "set-1" : "set-2", "%d", status);
}

/* ---- the exchange ------------------------------------------------------- */

static void on_alarm(int signal)
{
	(void)signal; /* only to interrupt a blocking call */
}

/* Blocking calls give up after SECONDS (EINTR). */
static void limit(int seconds)
{
	alarm((unsigned)seconds);
}

static int write_all(int fd, const char *data, size_t size)
{
	size_t done = 0;

	while (done < size) {
		ssize_t n = write(fd, data + done, size - done);

		if (n <= 0)
			return -1;
		done += (size_t)n;
	}
	return 0;
}

/* Whether the discovery log lists NICKNAME; copies the log to DIR/discovery. */
static int discovered(const char *dir, const char *nickname)
{
	char path[PATH_MAX], probe[64];
	const char *log = text_of("/proc/net/irda/discovery");
	FILE *copy;

	snprintf(path, sizeof path, "%s/discovery", dir);
	if ((copy = fopen(path, "w"))) {
		fputs(log, copy);
		fclose(copy);
	}
	snprintf(probe, sizeof probe, "nickname: %s,", nickname);
	return strstr(log, probe) != NULL;
}

/* The other end is gone or hung: nothing more can be done in step. */
static void out_of_step(void)
{
	drain_kmsg();
	exit(1);
}

/* The speed IrLAP negotiated for the connection (its tx qos), and /proc/net/irda/irlap in DIR/irlap. */
static void negotiated(const char *dir)
{
	char path[PATH_MAX];
	const char *text = text_of("/proc/net/irda/irlap"), *tx = strstr(text, "\n  tx\t");
	FILE *copy;

	snprintf(path, sizeof path, "%s/irlap", dir);
	if ((copy = fopen(path, "w"))) {
		fputs(text, copy);
		fclose(copy);
	}
	note("negotiated", "%d", tx ? atoi(tx + 5) : -1);
}

static void listen_side(const char *dir)
{
	struct sockaddr_irda address = { .sir_family = AF_IRDA, .sir_lsap_sel = LSAP_ANY };
	int s = socket(AF_IRDA, SOCK_STREAM | SOCK_CLOEXEC, 0), c = -1;
	char data[2048];
	size_t echoed = 0;
	double t;

	snprintf(address.sir_name, sizeof address.sir_name, "%s", SERVICE);
	if (s < 0 || bind(s, (struct sockaddr *)&address, sizeof address) != 0 || listen(s, 1) != 0)
		note("bind", "%s", strerror(errno));
	else
		note("bind", "0");
	if (barrier(60) != 0)
		out_of_step();
	t = now();
	limit(40);
	if (s >= 0)
		c = accept(s, NULL, NULL);
	limit(0);
	note("accept", "%s", c >= 0 ? "0" : strerror(errno));
	note("accept-ms", "%d", (int)((now() - t) * 1000));
	note("peer-seen", discovered(dir, "quorvel-connect") ? "yes" : "no");
	limit(40);
	while (c >= 0 && echoed < EXCHANGE_BYTES) {
		ssize_t n = read(c, data, sizeof data);

		if (n <= 0 || write_all(c, data, (size_t)n) != 0)
			break;
		echoed += (size_t)n;
	}
	limit(0);
	note("echoed", "%zu", echoed);
	negotiated(dir);
	/* The other end closes first, once it has read everything back (its
	 * steps since the last barrier take at most 100 s). */
	if (barrier(150) != 0)
		out_of_step();
	if (c >= 0)
		close(c);
	if (s >= 0)
		close(s);
}

static int until_broken, broken; /* the input's until-broken; a pairing whose bytes did not come back */

static void connect_side(const char *dir, double up)
{
	struct sockaddr_irda address = { .sir_family = AF_IRDA, .sir_lsap_sel = LSAP_ANY };
	union {
		struct {
			uint32_t len;
			struct irda_device_info dev[8];
		} list;
		char bytes[4 + 8 * sizeof(struct irda_device_info)];
	} found;
	static char sent[EXCHANGE_BYTES], back[EXCHANGE_BYTES];
	int s = socket(AF_IRDA, SOCK_STREAM | SOCK_CLOEXEC, 0), connected = -1;
	size_t done = 0, received = 0;
	double t;

	broken = 1; /* until every byte is back */
	note("bind", "0"); /* nothing to bind: in step with the other end */
	if (barrier(60) != 0)
		out_of_step();
	/* The peer, once discovery has found it: at most 30 s after the later up. */
	found.list.len = 0;
	while (s >= 0 && now() < up + 30) {
		socklen_t size = sizeof found;

		if (getsockopt(s, SOL_IRLMP, IRLMP_ENUMDEVICES, &found, &size) == 0 && found.list.len > 0)
			break;
		found.list.len = 0;
		pause_ms(50);
	}
	note("discovered-ms", "%d", found.list.len > 0 ? (int)((now() - up) * 1000) : -1);
	note("peer-seen", discovered(dir, "quorvel-listen") ? "yes" : "no");
	if (found.list.len > 0) {
		note("peer", "%.22s 0x%08x", found.list.dev[0].info, found.list.dev[0].daddr);
		address.sir_addr = found.list.dev[0].daddr;
		snprintf(address.sir_name, sizeof address.sir_name, "%s", SERVICE);
		t = now();
		limit(30);
		connected = connect(s, (struct sockaddr *)&address, sizeof address);
		limit(0);
		note("connect", "%s", connected == 0 ? "0" : strerror(errno));
		note("connect-ms", "%d", (int)((now() - t) * 1000));
	}
	/*
	 * Everything out at once, as a program would write it, then read back:
	 * frames queue up on their way to the driver, in the interface's
	 * queueing discipline (an empty one is passed by).
	 */
	for (size_t i = 0; i < sizeof sent; ++i)
		sent[i] = (char)(i * 7 + i / 251);
	t = now();
	if (connected == 0) {
		limit(30);
		if (write_all(s, sent, sizeof sent) == 0)
			done = sizeof sent;
		while (received < done) {
			ssize_t n = read(s, back + received, done - received);

			if (n <= 0)
				break;
			received += (size_t)n;
		}
		limit(0);
	}
	if (connected == 0) {
		negotiated(dir);
		note("exchange-ms", "%d", (int)((now() - t) * 1000));
		note("sent", "%zu", done);
		note("received", "%zu", received);
		broken = !(received == sizeof sent && memcmp(sent, back, sizeof sent) == 0);
		note("same", broken ? "no" : "yes");
	}
	note("closing", "the socket");
	if (s >= 0)
		close(s);
	if (barrier(150) != 0)
		out_of_step();
}

/* ---- IrCOMM: a serial line over the link -------------------------------- */

#define IRCOMM_TTY "/dev/ircomm0"
#define IRCOMM_BYTES 4096

/*
 * As a user loads it (nothing asks for it by itself): ircomm-tty, which
 * pulls in ircomm; devtmpfs then has the nodes /dev/ircomm0 and up.
 */
static void ircomm_load(void)
{
	char *argv[] = { "modprobe", "ircomm-tty", NULL }, *envp[] = { "PATH=/bin", NULL };
	struct stat node;
	pid_t pid = fork();
	int status = -1;

	if (pid == 0) {
		execve("/bin/modprobe", argv, envp);
		_exit(127);
	}
	if (pid > 0 && waitpid(pid, &status, 0) == pid)
		status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	note("modprobe", "%d", status);
	note("modules", "ircomm %s, ircomm_tty %s", loaded("ircomm") ? "loaded" : "missing",
	     loaded("ircomm_tty") ? "loaded" : "missing");
	if (stat(IRCOMM_TTY, &node) == 0 && S_ISCHR(node.st_mode))
		note("node", "c %u:%u", major(node.st_rdev), minor(node.st_rdev));
	else
		note("node", "none");
}

/* IrCOMM's hint (IrLMP's second hint byte, 0x04), as /proc/net/irda/discovery prints the two bytes. */
#define HINT_COMM 0x0004

/* The hints of NICKNAME in the discovery log, or 0 when it is not there. */
static unsigned peer_hints(const char *nickname)
{
	char probe[64];
	const char *entry;
	unsigned hints = 0;

	snprintf(probe, sizeof probe, "nickname: %s, hint: 0x", nickname);
	if ((entry = strstr(text_of("/proc/net/irda/discovery"), probe)))
		hints = (unsigned)strtoul(entry + strlen(probe), NULL, 16);
	return hints;
}

/* The listening end's open, in a thread of its own: it blocks until the other end connects. */
struct ircomm_opener {
	pthread_t thread;
	int fd, error, returned;
};

static void *ircomm_open_and_wait(void *data)
{
	struct ircomm_opener *opener = data;

	opener->fd = open(IRCOMM_TTY, O_RDWR | O_NOCTTY | O_CLOEXEC);
	opener->error = errno;
	__atomic_store_n(&opener->returned, 1, __ATOMIC_SEQ_CST);
	return NULL;
}

/*
 * Whether the open waits, as ircomm-tty lists its tty (/proc/tty/driver/
 * ircomm): on its way to the other end (neither IDLE, as a tty closed
 * before is listed, nor READY), and its open count dropped to 0, which the
 * open does while it blocks for the link. WHERE gets the state. (The kernel's
 * other looks at a sleeping task fail on some rows: 5.10's amd64 has no
 * wchan with its unwinder, 5.10's ARM neither a syscall number for an
 * untraced task nor the stack of another task.)
 */
static int ircomm_waits(const struct ircomm_opener *opener, char where[64])
{
	const char *text = text_of("/proc/tty/driver/ircomm"), *state = strstr(text, "State: ");

	where[0] = '\0';
	if (state)
		snprintf(where, 64, "%.*s", (int)strcspn(state + 7, "\n"), state + 7);
	return !__atomic_load_n(&opener->returned, __ATOMIC_SEQ_CST) && state &&
	       strcmp(where, "IRCOMM_TTY_IDLE") != 0 && strcmp(where, "IRCOMM_TTY_READY") != 0 &&
	       strstr(text, "\nOpen count: 0\n");
}

/*
 * The tty raw, CRTSCTS as asked; what the kernel then says of it, as
 * tcgetattr reads it back.
 */
static void ircomm_raw(int fd, const char *mode, int crtscts)
{
	struct termios t;
	char key[32];

	snprintf(key, sizeof key, "tty-%s", mode);
	if (tcgetattr(fd, &t) != 0) {
		note(key, "%s", strerror(errno));
		return;
	}
	cfmakeraw(&t);
	t.c_cflag = crtscts ? t.c_cflag | CRTSCTS : t.c_cflag & ~(tcflag_t)CRTSCTS;
	if (tcsetattr(fd, TCSANOW, &t) != 0 || tcgetattr(fd, &t) != 0) {
		note(key, "%s", strerror(errno));
		return;
	}
	note(key, "%s, crtscts %s", t.c_lflag & (ICANON | ECHO | ISIG) || t.c_oflag & OPOST ? "cooked" : "raw",
	     t.c_cflag & CRTSCTS ? "on" : "off");
}

/*
 * The bytes one end sends in an exchange, known to both so that each
 * compares what came: every byte value, among them those a tty that is not
 * raw would act on (XON, XOFF, ^C, CR).
 */
static void ircomm_bytes(char *bytes, size_t size, int from_listen, int exchange)
{
	for (size_t i = 0; i < size; ++i)
		bytes[i] = (char)(i * 13 + i / 241 + (size_t)from_listen * 101 + (size_t)exchange * 37);
}

/* The connecting end sends, the listening end reads and then answers: each way IRCOMM_BYTES. */
static void ircomm_exchange(int fd, const char *mode, int exchange, int listening)
{
	static char out[IRCOMM_BYTES], in[IRCOMM_BYTES], expected[IRCOMM_BYTES];
	size_t sent = 0, received = 0;
	char key[32];
	double t = now();

	ircomm_bytes(out, sizeof out, listening, exchange);
	ircomm_bytes(expected, sizeof expected, !listening, exchange);
	limit(30);
	if (!listening && write_all(fd, out, sizeof out) == 0)
		sent = sizeof out;
	while (received < sizeof in) {
		ssize_t n = read(fd, in + received, sizeof in - received);

		if (n <= 0)
			break;
		received += (size_t)n;
	}
	if (listening && write_all(fd, out, sizeof out) == 0)
		sent = sizeof out;
	if (tcdrain(fd) != 0)
		sent = 0;
	limit(0);
	snprintf(key, sizeof key, "sent-%s", mode);
	note(key, "%zu", sent);
	snprintf(key, sizeof key, "received-%s", mode);
	note(key, "%zu", received);
	snprintf(key, sizeof key, "same-%s", mode);
	note(key, "%s", received == sizeof in && memcmp(in, expected, sizeof in) == 0 ? "yes" : "no");
	if (received != sizeof in || memcmp(in, expected, sizeof in) != 0)
		broken = 1;
	snprintf(key, sizeof key, "exchange-ms-%s", mode);
	note(key, "%d", (int)((now() - t) * 1000));
}

static void ircomm_side(const char *dir, int listening, double up)
{
	static const struct {
		const char *mode;
		int crtscts;
	} modes[] = { { "crtscts-off", 0 }, { "crtscts-on", 1 } };
	struct ircomm_opener opener = { .fd = -1 };
	char where[64];
	int fd = -1, waiting = 0;
	double t;

	broken = 0;
	ircomm_load();
	if (listening) {
		/* Opened first: the open waits for the other end before the barrier lets it open. */
		t = now();
		if (pthread_create(&opener.thread, NULL, ircomm_open_and_wait, &opener) != 0) {
			note("open", "no thread: %s", strerror(errno));
			out_of_step();
		}
		while (!(waiting = ircomm_waits(&opener, where)) && now() < t + 5)
			pause_ms(10);
		note("waiting-in-open", "%s (%s)", waiting ? "yes" : "no", where[0] ? where : "no tty listed");
	}
	if (barrier(60) != 0)
		out_of_step();
	if (listening) {
		struct timespec until;

		clock_gettime(CLOCK_REALTIME, &until);
		until.tv_sec += 40;
		if (pthread_timedjoin_np(opener.thread, NULL, &until) != 0) {
			pthread_kill(opener.thread, SIGALRM); /* the open ends with EINTR */
			pthread_join(opener.thread, NULL);
		}
		fd = opener.fd;
		note("open", "%s", fd >= 0 ? "0" : strerror(opener.error));
		note("open-ms", "%d", (int)((now() - t) * 1000));
	} else {
		/*
		 * Once this end's discovery log lists the other with IrCOMM
		 * among its hints, which the other has from its open on: this
		 * open then finds it in the log. Before, it would wait to be told
		 * of the other end as newly discovered, with IrCOMM's hint, and
		 * is told nothing when the other end was in the log already
		 * (found before its open) or got there by its own discovery
		 * (passive: ircomm-tty takes no notice), and waits for good.
		 */
		while (!(peer_hints("quorvel-listen") & HINT_COMM) && now() < up + 30)
			pause_ms(50);
		note("discovered-ms", "%d", peer_hints("quorvel-listen") & HINT_COMM ? (int)((now() - up) * 1000) : -1);
		t = now();
		limit(40);
		fd = open(IRCOMM_TTY, O_RDWR | O_NOCTTY | O_CLOEXEC);
		note("open", "%s", fd >= 0 ? "0" : strerror(errno));
		limit(0);
		note("open-ms", "%d", (int)((now() - t) * 1000));
	}
	for (size_t i = 0; i < sizeof modes / sizeof modes[0]; ++i) {
		if (fd >= 0)
			ircomm_raw(fd, modes[i].mode, modes[i].crtscts);
		/* Both raw before any byte: a cooked tty would echo them back. The
		 * first waits for the other end's open, which may wait 30 s for
		 * its discovery and then give up after 40 s. */
		if (barrier(90) != 0)
			out_of_step();
		if (fd >= 0)
			ircomm_exchange(fd, modes[i].mode, (int)i, listening);
		if (barrier(60) != 0)
			out_of_step();
	}
	if (fd < 0)
		broken = 1;
	note("peer-seen", discovered(dir, listening ? "quorvel-connect" : "quorvel-listen") ? "yes" : "no");
	negotiated(dir);
	if (fd >= 0)
		close(fd);
	if (barrier(60) != 0)
		out_of_step();
}

/* ---- a pairing ---------------------------------------------------------- */

static int run_pairing(const char *results, const char *pairing, const char *role, const char *tool,
		       const char *model, const char *uart)
{
	char dir[PATH_MAX], path[PATH_MAX], name[IFNAMSIZ], text[64];
	int line, ldisc = N_IRDA, first = step == 0;
	double up;

	snprintf(dir, sizeof dir, "%s/%s", results, pairing);
	mkdir(dir, 0755);
	snprintf(path, sizeof path, "%s/record", dir);
	record = fopen(path, "w");
	snprintf(path, sizeof path, "%s/kmsg", dir);
	drain_kmsg();
	pairing_log = fopen(path, "w");
	note("role", "%s", role);
	note("model", "%s", model);
	printf("vm: pairing %s, this end (%s) %s\n", pairing, role, model);
	fflush(stdout);

	/*
	 * Both ends start each pairing together; the first waits for the
	 * other's boot. An end that does not come to a later one stopped after
	 * its last (its line hung): what both recorded stands.
	 */
	if (barrier(first ? 300 : 30) != 0) {
		note("stopped", peer_stopped ? "the other end runs no more pairings" : "the other end did not come to this pairing");
		return first ? -1 : 1;
	}
	line = open_raw(uart);
	if (line < 0 || ioctl(line, TIOCSETD, &ldisc) != 0) {
		note("attach", "%s", strerror(errno));
		return -1;
	}
	irda_interface(name);
	note("attach", "%s", name[0] ? name : "no interface");
	if (!name[0])
		return -1;
	if (first) {
		/* The IrDA core and SIR layer are loaded now: discovery on, names, the SIR requests logged. */
		write_file("/proc/sys/net/irda/discovery", "1\n");
		write_file("/proc/sys/net/irda/devname", strcmp(role, "listen") == 0 ? "quorvel-listen\n" : "quorvel-connect\n");
		write_file("/sys/kernel/debug/dynamic_debug/control", "func sirdev_schedule_request +p\n");
	}
	note("discovery-sysctl", "%d", atoi(text_of("/proc/sys/net/irda/discovery")));
	set_dongle(tool, dir, 1, name, model);
	note("up", "%d", set_flags(name, 1));
	set_dongle(tool, dir, 2, name, model);
	sir_worker_barrier(name);
	/* The queueing discipline the kernel gives every interface, left as it is. */
	snprintf(text, sizeof text, "%s", text_of("/proc/sys/net/core/default_qdisc"));
	text[strcspn(text, "\n")] = '\0';
	note("default-qdisc", "%s", text);
	if (barrier(60) != 0) /* both up: discovery can start */
		return -1;
	up = now();
	if (strncmp(pairing, "ircomm-", 7) == 0)
		ircomm_side(dir, strcmp(role, "listen") == 0, up);
	else if (strcmp(role, "listen") == 0)
		listen_side(dir);
	else
		connect_side(dir, up);

	/*
	 * Down, then detached, as when the line is closed: the interface goes.
	 * Down first: detaching a line whose interface is up frees the SIR
	 * layer's buffers before the frames still queued for it are flushed
	 * through the driver, which then writes through NULL (a fault of the
	 * port's, seen once a link had failed with frames left queued).
	 */
	note("down", "%d", set_flags(name, 0));
	/* In a child: a detach that hangs in the kernel must not hang this program. */
	pid_t child = fork();
	if (child == 0) {
		ldisc = 0;
		ioctl(line, TIOCSETD, &ldisc);
		close(line);
		_exit(0);
	}
	int hung = 1;
	for (int i = 0; i < 500 && hung; ++i) {
		irda_interface(name);
		hung = waitpid(child, NULL, WNOHANG) != child || name[0];
		if (hung)
			pause_ms(20);
	}
	if (hung)
		note("detached", "no, it hangs (%s %s)", name, waitpid(child, NULL, WNOHANG) == child ? "still there" : "in the kernel");
	else {
		close(line);
		note("detached", "yes");
	}
	pause_ms(200);
	drain_kmsg();
	fclose(pairing_log);
	pairing_log = NULL;
	fclose(record);
	/*
	 * A line that hangs serves no later pairing; with until-broken, a
	 * broken pairing is the last. The other end hears so at once.
	 */
	if (hung || (until_broken && broken)) {
		if (write(control, "stop\n", 5) != 5)
			fprintf(stderr, "vm-link: the control line: %s\n", strerror(errno));
		return 1;
	}
	return 0;
}

int main(int argc, char **argv)
{
	char path[PATH_MAX], uarts[2][32], role[16] = "", tool[PATH_MAX] = "", text[256];
	struct sigaction action = { .sa_handler = on_alarm };
	FILE *input;
	int failed = 0;

	if (argc != 4) {
		fprintf(stderr, "usage: vm-link INPUT TOOLS RESULTS\n");
		return 2;
	}
	sigaction(SIGALRM, &action, NULL); /* no SA_RESTART: a blocking call ends with EINTR */
	if (kmsg_open(argv[3], &kmsg, &boot_log) != 0)
		return 1;
	mount("debugfs", "/sys/kernel/debug", "debugfs", 0, NULL);
	if (pci_uarts(uarts) != 2) {
		fprintf(stderr, "vm-link: needs two UARTs on PCI (the link and the control line)\n");
		return 1;
	}
	printf("vm: the link on %s, the control line on %s\n", uarts[0], uarts[1]);
	if ((control = open_raw(uarts[1])) < 0)
		return 1;
	snprintf(path, sizeof path, "%s/link", argv[1]);
	if (!(input = fopen(path, "r"))) {
		perror(path);
		return 1;
	}
	while (fgets(text, sizeof text, input)) {
		char key[16], a[64], b[64];
		int n = sscanf(text, "%15s %63s %63s", key, a, b);

		if (n == 2 && strcmp(key, "role") == 0)
			snprintf(role, sizeof role, "%s", a);
		else if (n == 1 && strcmp(key, "until-broken") == 0)
			until_broken = 1;
		else if (n == 2 && strcmp(key, "qdisc") == 0 && !step) {
			char line[64];

			snprintf(line, sizeof line, "%s\n", a);
			if (write_file("/proc/sys/net/core/default_qdisc", line) != 0)
				return 1;
		}
		else if (n == 2 && strcmp(key, "tool") == 0)
			snprintf(tool, sizeof tool, "%s/%s/quorvel", argv[2], a);
		else if (n == 3 && strcmp(key, "pair") == 0 && role[0] && tool[0]) {
			int status = run_pairing(argv[3], a, role, tool, b, uarts[0]);

			if (status < 0)
				failed = 1; /* out of step with the other end */
			if (status != 0)
				break;
		} else {
			fprintf(stderr, "vm-link: %s: cannot read \"%s\"\n", path, text);
			return 1;
		}
	}
	drain_kmsg();
	return failed;
}
