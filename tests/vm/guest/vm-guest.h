/*
 * What every guest program of the VM suites (guest/vm-MODE.c, built static by
 * tests/vm/boot-guest) shares: files, time, the kernel's log, the IrDA
 * port's modules and the dongle drivers held, interface flags, the SIR
 * worker's barrier, pty lines with the N_IRDA discipline, and the one way
 * they start the tool (run_tool). Each program
 * is one C file that includes this one (and vm-tool.h when it runs the tool
 * on pty lines); everything here is static inline, so a program pays only
 * for what it uses.
 */
#ifndef VM_GUEST_H
#define VM_GUEST_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <net/if.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/sockios.h>

#if defined(__x86_64__)
#define AUDIT_ARCH_GUEST AUDIT_ARCH_X86_64
#elif defined(__arm__)
#define AUDIT_ARCH_GUEST AUDIT_ARCH_ARM
#else
#error "no seccomp architecture for this guest"
#endif

#define N_IRDA 11
#define ARPHRD_IRDA 783
#define MODULES "/lib/modules/extra" /* the port's modules, by /init's link */

/* ---- files and time ---------------------------------------------------- */

static inline char *slurp(const char *path)
{
	int fd = open(path, O_RDONLY);
	size_t used = 0, size = 4096;
	char *bytes = malloc(size);
	ssize_t n;

	if (fd < 0 || !bytes) {
		if (fd >= 0)
			close(fd);
		free(bytes);
		return NULL;
	}
	while ((n = read(fd, bytes + used, size - used - 1)) > 0) {
		used += (size_t)n;
		if (used + 1 == size && !(bytes = realloc(bytes, size *= 2)))
			break;
	}
	close(fd);
	if (n < 0 || !bytes)
		return free(bytes), NULL;
	bytes[used] = '\0';
	return bytes;
}

/* For scandir: every entry but the hidden ones (".", ".."...). */
static inline int visible(const struct dirent *e)
{
	return e->d_name[0] != '.';
}

static inline int put(const char *dir, const char *name, const char *text)
{
	char path[PATH_MAX];
	FILE *f;

	snprintf(path, sizeof path, "%s/%s", dir, name);
	f = fopen(path, "w");
	if (!f || fputs(text, f) < 0 || fclose(f) != 0) {
		perror(path);
		return -1;
	}
	return 0;
}

static inline double now(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static inline void pause_ms(int ms)
{
	struct timespec t = { ms / 1000, (ms % 1000) * 1000000L };

	nanosleep(&t, NULL);
}

/* ---- the kernel's log -------------------------------------------------- */

/*
 * Copies the kernel's log lines that came since the last call (their text,
 * one a line) from KMSG (/dev/kmsg, opened O_NONBLOCK) to LOG, and hands
 * each to KEEP when there is one. Lines overwritten before they were read
 * are said in LOG: the suites fail on that.
 */
static inline void kmsg_copy(int kmsg, FILE *log, void (*keep)(const char *text, size_t len))
{
	char record[8192];
	ssize_t n;

	while ((n = read(kmsg, record, sizeof record - 1)) != 0) {
		if (n < 0 && errno == EPIPE) { /* overwritten before we read them */
			fputs("vm-guest: kernel log lines lost\n", log);
			continue;
		}
		if (n < 0)
			break; /* EAGAIN: nothing new */
		record[n] = '\0';
		char *text = strchr(record, ';'), *end;
		if (!text)
			continue;
		++text;
		end = strchr(text, '\n');
		if (end)
			*++end = '\0';
		fputs(text, log);
		if (keep)
			keep(text, strlen(text));
	}
	fflush(log);
}

/*
 * Opens the kernel's log (from the boot's first line on, for kmsg_copy) and
 * RESULTS/kmsg, where the whole of it is copied: 0, or -1 with the reason
 * on stderr.
 */
static inline int kmsg_open(const char *results, int *kmsg, FILE **log)
{
	char path[PATH_MAX];

	snprintf(path, sizeof path, "%s/kmsg", results);
	*kmsg = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (*kmsg < 0) {
		perror("vm-guest: /dev/kmsg");
		return -1;
	}
	if (!(*log = fopen(path, "w"))) {
		perror(path);
		return -1;
	}
	return 0;
}

/* ---- modules ------------------------------------------------------------ */

static inline int loaded(const char *module)
{
	char path[PATH_MAX];

	snprintf(path, sizeof path, "/sys/module/%s", module);
	return access(path, F_OK) == 0;
}

static inline int refcnt(const char *module)
{
	char path[PATH_MAX], *text;
	int count;

	snprintf(path, sizeof path, "/sys/module/%s/refcnt", module);
	if (!(text = slurp(path)))
		return -1;
	count = atoi(text);
	free(text);
	return count;
}

/* The port's module names as the kernel spells them (tekram_sir...). */
static inline int port_modules(char names[][64], int max)
{
	DIR *dir = opendir(MODULES);
	struct dirent *entry;
	int count = 0;

	while (dir && (entry = readdir(dir)) && count < max) {
		char *dot = strstr(entry->d_name, ".ko");
		if (!dot || dot[3])
			continue;
		snprintf(names[count], 64, "%.*s", (int)(dot - entry->d_name), entry->d_name);
		for (char *c = names[count]; *c; ++c)
			if (*c == '-')
				*c = '_';
		++count;
	}
	if (dir)
		closedir(dir);
	return count;
}

static inline int dongle_driver(const char *module)
{
	size_t n = strlen(module);

	return n > 4 && strcmp(module + n - 4, "_sir") == 0 && strcmp(module, "irtty_sir") != 0;
}

/* "module refcnt" of every loaded dongle driver. */
static inline void dongles(char *text, size_t size)
{
	char names[32][64];
	int count = port_modules(names, 32);

	text[0] = '\0';
	qsort(names, (size_t)count, sizeof names[0], (int (*)(const void *, const void *))strcmp);
	for (int i = 0; i < count; ++i)
		if (dongle_driver(names[i]) && loaded(names[i]))
			snprintf(text + strlen(text), size - strlen(text), "%s %d\n", names[i], refcnt(names[i]));
}

/* How many dongle drivers are held (refcnt above 0). */
static inline int bound_dongles(void)
{
	char names[32][64];
	int count = port_modules(names, 32), bound = 0;

	for (int i = 0; i < count; ++i)
		if (dongle_driver(names[i]) && loaded(names[i]) && refcnt(names[i]) > 0)
			++bound;
	return bound;
}

/*
 * How many dongle drivers are still held once none is, or SECONDS have
 * passed: a detached line gives its driver back a moment later.
 */
static inline int dongles_held_after(double seconds)
{
	for (const double until = now() + seconds; bound_dongles() > 0 && now() < until;)
		pause_ms(10);
	return bound_dongles();
}

/*
 * Takes MODULE out of the kernel: 0, or the errno of the last try. One still
 * in use a moment ago is tried again, for a second at most.
 */
static inline int unload(const char *module)
{
	for (int i = 0; syscall(SYS_delete_module, module, O_NONBLOCK) != 0; ++i) {
		const int error = errno;

		if (error != EAGAIN || i == 100)
			return error;
		pause_ms(10);
	}
	return 0;
}

/* ---- interfaces ----------------------------------------------------------- */

static inline int inet_socket(void)
{
	static int fd = -1;

	if (fd < 0)
		fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	return fd;
}

static inline int is_irda(const char *name)
{
	char path[PATH_MAX], *text;
	int irda;

	snprintf(path, sizeof path, "/sys/class/net/%s/type", name);
	if (!(text = slurp(path)))
		return 0;
	irda = atoi(text) == ARPHRD_IRDA;
	free(text);
	return irda;
}

static inline int set_flags(const char *name, int up)
{
	struct ifreq ifr;

	memset(&ifr, 0, sizeof ifr);
	snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
	if (ioctl(inet_socket(), SIOCGIFFLAGS, &ifr) != 0)
		return -errno;
	ifr.ifr_flags = (short)(up ? ifr.ifr_flags | IFF_UP : ifr.ifr_flags & ~IFF_UP);
	return ioctl(inet_socket(), SIOCSIFFLAGS, &ifr) == 0 ? 0 : -errno;
}

/*
 * Until the SIR worker of interface NAME is done: a request that goes through
 * the worker's lock (DTR and RTS set, which a pty does not have) returns
 * only once the work before it has finished.
 */
static inline void sir_worker_barrier(const char *name)
{
	const int fd = socket(AF_IRDA, SOCK_STREAM | SOCK_CLOEXEC, 0);
	struct ifreq ifr;

	memset(&ifr, 0, sizeof ifr);
	snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
	memset(&ifr.ifr_ifru, 1, 2); /* DTR and RTS up */
	if (fd < 0 || ioctl(fd, SIOCDEVPRIVATE + 8, &ifr) != 0)
		fprintf(stderr, "vm-guest: waiting for %s's worker: %s\n", name, strerror(errno));
	if (fd >= 0)
		close(fd);
}

/*
 * A fresh pty line with the N_IRDA discipline, on which irtty-sir makes an
 * IrDA interface: its master (the line's far end, where what a dongle
 * driver writes comes out) and slave. 0, or -1 with the reason on stderr.
 */
static inline int irda_line(int *master, int *slave)
{
	char path[64];
	int unlock = 0, number, ldisc = N_IRDA;

	*master = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
	if (*master < 0 || ioctl(*master, TIOCSPTLCK, &unlock) != 0 || ioctl(*master, TIOCGPTN, &number) != 0) {
		perror("vm-guest: /dev/ptmx");
		return -1;
	}
	snprintf(path, sizeof path, "/dev/pts/%d", number);
	*slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (*slave < 0 || ioctl(*slave, TIOCSETD, &ldisc) != 0) {
		fprintf(stderr, "vm-guest: N_IRDA on %s: %s\n", path, strerror(errno));
		return -1;
	}
	return 0;
}

/* ---- the tool ------------------------------------------------------------ */

/* Stops the tool, for its tracer, at the dongle request and nothing else. */
static inline int trace_the_request(void)
{
	struct sock_filter filter[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_GUEST, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		/* the request number's low word: both guests are little-endian */
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SIOCDEVPRIVATE, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE),
	};
	struct sock_fprog program = { sizeof filter / sizeof filter[0], filter };

	return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

/* Where run_tool stopped the tool, for its caller's look. */
enum tool_stop {
	TOOL_EXECED,   /* right after the exec, before any instruction of its own */
	TOOL_ASKING,   /* at its dongle request, before the kernel looks the name up */
	TOOL_ANSWERED, /* when the request returns, the name looked up */
};

struct tool_run {
	const char *tool;
	char **argv, **envp;     /* exactly these: nothing of the caller's own */
	const char *out, *err;   /* files for its standard output and error, made afresh */
	int unprivileged;        /* as user 65534, no groups */
	int trace_request;       /* stops at the request too (seccomp); else let go after the exec */
	void (*stopped)(pid_t pid, enum tool_stop stop, void *data); /* NULL: no look */
	void *data;
};

/*
 * The one way the guest programs start the tool: as RUN says, its standard
 * input /dev/null and no signal blocked, whatever the caller blocks (the
 * storm's lines block SIGCHLD). Traced from its exec, so the caller sees
 * it at each stop before it goes on; traced to its request, it dies with
 * its caller (PTRACE_O_EXITKILL). Its exit status or 128 + its signal;
 * -1 with errno when it could not be run, 125 to 127 when it got no
 * further than the fork (setuid, ptrace or seccomp, exec refused).
 */
static inline int run_tool(const struct tool_run *run)
{
	const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
	const int out = open(run->out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	const int err = open(run->err, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	const pid_t pid = in < 0 || out < 0 || err < 0 ? -1 : fork();
	int status, saved = errno, execed = 0;

	if (pid == 0) {
		sigset_t none;

		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, NULL);
		dup2(in, 0);
		dup2(out, 1);
		dup2(err, 2);
		if (run->unprivileged && (setgroups(0, NULL) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
			_exit(126);
		if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0 || (run->trace_request && trace_the_request() != 0))
			_exit(125);
		execve(run->tool, run->argv, run->envp);
		_exit(127);
	}
	if (in >= 0)
		close(in);
	if (out >= 0)
		close(out);
	if (err >= 0)
		close(err);
	if (pid < 0) {
		errno = saved;
		return -1;
	}
	for (;;) {
		if (waitpid(pid, &status, 0) < 0) {
			if (errno == EINTR)
				continue;
			saved = errno;
			kill(pid, SIGKILL);
			waitpid(pid, NULL, 0);
			errno = saved;
			return -1;
		}
		if (WIFEXITED(status) || WIFSIGNALED(status))
			return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
		int signal = WSTOPSIG(status), restart = PTRACE_CONT;
		if (!execed && status >> 8 == SIGTRAP) { /* the stop after the exec: no event with it */
			execed = 1;
			if (run->stopped)
				run->stopped(pid, TOOL_EXECED, run->data);
			if (!run->trace_request) {
				if (ptrace(PTRACE_DETACH, pid, NULL, NULL) != 0) {
					perror("vm-guest: ptrace");
					kill(pid, SIGKILL);
				}
				continue;
			}
			ptrace(PTRACE_SETOPTIONS, pid, NULL,
			       (void *)(long)(PTRACE_O_TRACESECCOMP | PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
			signal = 0;
		} else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
			if (run->stopped)
				run->stopped(pid, TOOL_ASKING, run->data);
			restart = PTRACE_SYSCALL; /* for the stop at the request's return */
			signal = 0;
		} else if (signal == (SIGTRAP | 0x80)) {
			if (run->stopped)
				run->stopped(pid, TOOL_ANSWERED, run->data);
			signal = 0;
		}
		ptrace(restart, pid, NULL, (void *)(long)signal);
	}
}

#endif
