/*
 * Guest-side program of the VM legs (built static for the guest by
 * tests/vm/boot-guest): sets up real kernel state with the IrDA port's
 * modules, runs the tools, and records what the kernel did. One process does
 * a whole boot's work: under emulation every process costs, and it reads the
 * kernel's log (/dev/kmsg) once, from the boot's first line to the last.
 *
 *   vm-exec MODE ROWS TOOLS RESULTS
 *
 * MODE main: rows, then sequences. MODE rows: for every row ROWS/ROW and every tool TOOLS/VARIANT/quorvel:
 *   gives the row its kernel state, runs the tool as "quorvel" with the
 *   exact argument bytes of ROW/args/NNN and an environment of LC_ALL=C and
 *   the exact entries ROW/env/NNN only, stdin from /dev/null, as user 65534
 *   when ROW/unprivileged exists, waits for the SIR worker when the tool
 *   exits with 0, and writes RESULTS/VARIANT/ROW/:
 *     status   exit status, or 128 + signal
 *     out, err the tool's standard output and error
 *     environ  the environment the kernel gave the tool's image
 *              (/proc/PID/environ at the exec)
 *     before   the IrDA interfaces (type 783) that existed when it started
 *     requests the modules the kernel asked for while it ran and until its
 *              worker was done (one name a line, from the modprobe helper)
 *     dongles  "module refcnt" of each loaded dongle driver, once the worker
 *              had taken its driver (or given up)
 *     log      the kernel's lines meanwhile, up to the interface's detach
 *     release-wait-ms  how long the detach took to give the driver back
 *              (-1: not within 5 s)
 *   Kernel state: ROW/ifaces absent = IrDA cannot be loaded (every module of
 *   the port unloaded, the modprobe helper refuses net-pf-23); an empty list
 *   = the port unloaded, loadable on demand, no interface; otherwise each
 *   named interface is a pty line with the N_IRDA discipline (irtty-sir names
 *   it irdaN; other names by renaming it while down), made afresh for the
 *   row and detached after it.
 * MODE sequences: what one row cannot show, with the first tool: two
 *   requests in a row, the line attached again, a driver's dongle given up
 *   for a type without one. Writes RESULTS/sequences/NAME: "ok" or
 *   "FAILED: why" first, then what was seen.
 * MODE updown: up, down, tekram and then esi on irda0, the first tool; then
 *   tekram set with the interface up, and the bytes that reach the line.
 *   Writes RESULTS/updown (key value lines) for the host to judge: this is
 *   the sequence that breaks the port without its second patch, so it runs
 *   in a boot of its own, and a request that hangs is reported, not waited
 *   for.
 * In every mode RESULTS/kmsg gets the whole boot's kernel log.
 * The modprobe helper (/bin/modprobe-log, set as /proc/sys/kernel/modprobe
 * by /init) appends each request to /run/modprobe.log.
 */
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <linux/sockios.h>

#include "vm-guest.h"

#define REQUESTS "/run/modprobe.log"
#define NO_IRDA "/run/no-irda"

/* ---- the kernel's log, read once through ---------------------------- */

static int kmsg = -1;
static FILE *boot_log;
static char row_log[1 << 16];
static size_t row_log_used;

/* Keeps a line of the kernel's log for the row's record too. */
static void keep_row_line(const char *text, size_t len)
{
	if (row_log_used + len < sizeof row_log) {
		memcpy(row_log + row_log_used, text, len);
		row_log_used += len;
		row_log[row_log_used] = '\0';
	}
}

/* Takes the kernel's new lines: into the boot's log and the row's. */
static void drain_kmsg(void)
{
	kmsg_copy(kmsg, boot_log, keep_row_line);
}

static void clear_row_log(void)
{
	drain_kmsg();
	row_log_used = 0;
	row_log[0] = '\0';
}

/* ---- modules ------------------------------------------------------------ */

/* Every module of the port out of the kernel: drivers, then what they use. */
static int unload_port(void)
{
	char names[32][64];
	int count = port_modules(names, 32);

	for (int pass = 0; pass < 3; ++pass)
		for (int i = 0; i < count; ++i) {
			const int last = strcmp(names[i], "irda") == 0 ? 2 : strcmp(names[i], "sir_dev") == 0 ? 1 : 0;
			int error;

			if (pass == last && loaded(names[i]) && (error = unload(names[i])) != 0) {
				fprintf(stderr, "vm-exec: unloading %s: %s\n", names[i], strerror(error));
				return -1;
			}
		}
	return 0;
}

static char *requests(void)
{
	char *text = slurp(REQUESTS);

	return text ? text : strdup("");
}

static void clear_requests(void)
{
	close(open(REQUESTS, O_WRONLY | O_CREAT | O_TRUNC, 0644));
}

/* ---- interfaces: pty lines with the N_IRDA discipline ------------------- */

struct line {
	int master, slave;
	char name[IFNAMSIZ];
};
static struct line lines[8];
static int nlines;

/* The IrDA interfaces, sorted, one a line. */
static void ifaces(char *text, size_t size)
{
	struct dirent **list;
	int count = scandir("/sys/class/net", &list, NULL, alphasort);

	text[0] = '\0';
	for (int i = 0; i < count; ++i) {
		if (list[i]->d_name[0] != '.' && is_irda(list[i]->d_name))
			snprintf(text + strlen(text), size - strlen(text), "%s\n", list[i]->d_name);
		free(list[i]);
	}
	if (count > 0)
		free(list);
}

/*
 * A new interface on a fresh pty line, named NAME (or as irtty-sir names it
 * when NAME is NULL); its name goes to GOT. The master stays open: it is
 * the line's far end, where what the dongle driver writes comes out.
 */
static int attach(const char *name, char got[IFNAMSIZ])
{
	char before[4096], after[4096];
	int master, slave;

	if (nlines == (int)(sizeof lines / sizeof lines[0]))
		return -1;
	before[0] = '\n';
	ifaces(before + 1, sizeof before - 1);
	if (irda_line(&master, &slave) != 0)
		return -1;
	lines[nlines++] = (struct line){ master, slave, "" };
	/* The new name is the one line that was not there before. */
	ifaces(after, sizeof after);
	got[0] = '\0';
	for (char *cursor = after, *end; (end = strchr(cursor, '\n')); cursor = end + 1) {
		char probe[IFNAMSIZ + 3];

		*end = '\0';
		snprintf(probe, sizeof probe, "\n%s\n", cursor);
		if (!strstr(before, probe))
			snprintf(got, IFNAMSIZ, "%s", cursor);
	}
	if (!got[0]) {
		fprintf(stderr, "vm-exec: N_IRDA on a new pty made no interface\n");
		return -1;
	}
	if (name && strcmp(name, got) != 0) {
		struct ifreq ifr;

		memset(&ifr, 0, sizeof ifr);
		snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", got);
		snprintf(ifr.ifr_newname, sizeof ifr.ifr_newname, "%s", name);
		if (ioctl(inet_socket(), SIOCSIFNAME, &ifr) != 0) {
			fprintf(stderr, "vm-exec: renaming %s to %s: %s\n", got, name, strerror(errno));
			return -1;
		}
		snprintf(got, IFNAMSIZ, "%s", name);
	}
	snprintf(lines[nlines - 1].name, IFNAMSIZ, "%s", got);
	return 0;
}

/*
 * Until the SIR worker of every line is done: a request that goes through
 * the worker's lock (DTR and RTS set, which a pty does not have) returns
 * only once the worker before it has finished. Detaching a line while the
 * worker still sets up its dongle can leave that driver held for good (seen
 * on a loaded host), which would spoil the rows after it.
 */
static void worker_barrier(void)
{
	const int fd = socket(23, SOCK_STREAM | SOCK_CLOEXEC, 0);

	for (int i = 0; fd >= 0 && i < nlines; ++i) {
		struct ifreq ifr;

		memset(&ifr, 0, sizeof ifr);
		snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", lines[i].name);
		memset(&ifr.ifr_ifru, 1, 2); /* DTR and RTS up */
		if (ioctl(fd, SIOCDEVPRIVATE + 8, &ifr) != 0)
			fprintf(stderr, "vm-exec: waiting for %s's worker: %s\n", lines[i].name, strerror(errno));
	}
	if (fd >= 0)
		close(fd);
}

static int release_wait_ms; /* the last detach's wait for its dongle driver to be given back, -1: never */

/*
 * Every line back to N_TTY and closed: the interface goes with it, and the
 * dongle driver it held is given back. Waits for that (bounded), so that
 * each row starts with none held; one still held shows in the next row's
 * record, and on the console.
 */
static void detach_all(void)
{
	int tty = 0;

	if (nlines == 0)
		return;
	while (nlines > 0) {
		--nlines;
		if (ioctl(lines[nlines].slave, TIOCSETD, &tty) != 0)
			fprintf(stderr, "vm-exec: detaching line %d: %s\n", nlines, strerror(errno));
		close(lines[nlines].slave);
		close(lines[nlines].master);
	}
	const double detached = now();
	while (bound_dongles() > 0 && now() < detached + 5)
		pause_ms(10);
	release_wait_ms = bound_dongles() > 0 ? -1 : (int)((now() - detached) * 1000);
}

/* What came out of a line's far end within MS milliseconds, as hex. */
static void line_bytes(int master, int ms, char *hex, size_t size)
{
	unsigned char bytes[256];
	const double until = now() + ms / 1000.0;
	ssize_t n;

	hex[0] = '\0';
	for (;;) {
		struct pollfd p = { master, POLLIN, 0 };
		const int left = (int)((until - now()) * 1000);
		if (left <= 0 || poll(&p, 1, left) <= 0)
			break;
		if ((n = read(master, bytes, sizeof bytes)) <= 0)
			break;
		for (ssize_t i = 0; i < n; ++i)
			snprintf(hex + strlen(hex), size - strlen(hex), "%s%02x", hex[0] ? " " : "", bytes[i]);
	}
}

/* ---- the tool --------------------------------------------------------- */

/* What the kernel set up as the environment of PID's image. */
static int put_environ(const char *dir, pid_t pid)
{
	char path[PATH_MAX], bytes[1 << 14];
	ssize_t n;
	size_t used = 0;
	int in, out;

	snprintf(path, sizeof path, "/proc/%d/environ", (int)pid);
	in = open(path, O_RDONLY);
	if (in < 0) {
		perror(path);
		return -1;
	}
	while ((n = read(in, bytes + used, sizeof bytes - used)) > 0)
		used += (size_t)n;
	close(in);
	if (n < 0 || used == sizeof bytes) {
		fprintf(stderr, "vm-exec: %s: unreadable or too long\n", path);
		return -1;
	}
	snprintf(path, sizeof path, "%s/environ", dir);
	out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (out < 0 || write(out, bytes, used) != (ssize_t)used || close(out) != 0) {
		perror(path);
		return -1;
	}
	return 0;
}

/*
 * Runs TOOL with ARGV and ENVP (as user 65534 when UNPRIVILEGED), its output
 * into OUTDIR/out and err, its environment into OUTDIR/environ; the exit
 * status (or 128 + signal), or -1 when it could not be run.
 */
static int run(const char *tool, char **argv, char **envp, int unprivileged, const char *outdir)
{
	char path[PATH_MAX];
	int status, out, err, in;
	pid_t pid;

	snprintf(path, sizeof path, "%s/out", outdir);
	out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	snprintf(path, sizeof path, "%s/err", outdir);
	err = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	in = open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (out < 0 || err < 0 || in < 0) {
		perror("vm-exec: open");
		return -1;
	}
	pid = fork();
	if (pid < 0) {
		perror("vm-exec: fork");
		return -1;
	}
	if (pid == 0) {
		dup2(in, 0);
		dup2(out, 1);
		dup2(err, 2);
		if (unprivileged && (setgroups(0, NULL) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
			_exit(126);
		/* Stopped right after the exec, for its environment to be read. */
		if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0)
			_exit(125);
		execve(tool, argv, envp);
		_exit(127);
	}
	close(in);
	close(out);
	close(err);
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			return -1;
	if (WIFSTOPPED(status)) {
		const int unread = put_environ(outdir, pid);

		if (ptrace(PTRACE_DETACH, pid, NULL, NULL) != 0) {
			perror("vm-exec: ptrace");
			kill(pid, SIGKILL);
		}
		while (waitpid(pid, &status, 0) < 0)
			if (errno != EINTR)
				return -1;
		if (unread)
			return -1;
	} else if (put(outdir, "environ", "") != 0) { /* it never got to the exec */
		return -1;
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/*
 * The module that serves the dongle the kernel asked for last
 * ("irda-dongle-N" in the requests), by depmod's aliases of the drivers
 * themselves; "" when none does, NULL when nothing was asked for yet.
 */
static const char *asked_driver(void)
{
	static char module[64];
	char *asked = requests(), *aliases, *line, wanted[64];
	const char *found = NULL;

	line = NULL;
	for (char *at = asked; (at = strstr(at, "irda-dongle-")); ++at)
		line = at;
	if (line) {
		snprintf(wanted, sizeof wanted, "alias %.*s ", (int)strcspn(line, "\n"), line);
		module[0] = '\0';
		found = module;
		aliases = slurp(MODULES "/../modules.alias");
		for (char *at = aliases; at && (at = strstr(at, wanted)); at += strlen(wanted))
			if (at == aliases || at[-1] == '\n')
				snprintf(module, sizeof module, "%.*s", (int)strcspn(at + strlen(wanted), "\n"),
					 at + strlen(wanted));
		free(aliases);
	}
	free(asked);
	return found;
}

/*
 * After an accepted request: until the SIR worker has asked for the dongle
 * driver and then taken the one the drivers' aliases name (its refcnt is
 * above 0), or said in the log that there is none
 * (bounded: a worker that never gets there leaves the record showing it).
 * A module's count is 1 while its init runs, too, before the worker has
 * taken it: only the worker's lock (worker_barrier) tells that it is done.
 */
static void wait_for_worker(void)
{
	const double until = now() + 10;

	while (now() < until) {
		const char *module = asked_driver();

		drain_kmsg();
		if (module && *module && loaded(module) && refcnt(module) > 0)
			break;
		if (module && !*module && strstr(row_log, "sirdev_config_fsm - error"))
			break;
		pause_ms(10);
	}
	worker_barrier();
	drain_kmsg();
}

/* ---- rows --------------------------------------------------------------- */

/*
 * LIST[FIRST...] from the files DIR/000, DIR/001 ... of the row, each one
 * string of exact bytes; NULL-terminated. The count, or -1.
 */
static int slurp_list(const char *rowdir, const char *dir, char **list, int first, int max)
{
	char path[PATH_MAX];
	int count = first;

	for (;; ++count) {
		if (count == max - 1) {
			fprintf(stderr, "vm-exec: too many entries in %s/%s\n", rowdir, dir);
			return -1;
		}
		snprintf(path, sizeof path, "%s/%s/%03d", rowdir, dir, count - first);
		if (access(path, F_OK) != 0)
			break;
		if (!(list[count] = slurp(path))) {
			perror(path);
			return -1;
		}
	}
	list[count] = NULL;
	return count;
}

/* The row's kernel state, from nothing of the last row's. */
static int prepare(const char *rowdir)
{
	char path[PATH_MAX], *wanted, *name, *cursor, got[IFNAMSIZ];

	detach_all();
	snprintf(path, sizeof path, "%s/ifaces", rowdir);
	wanted = slurp(path);
	if (!wanted || strspn(wanted, "\n") == strlen(wanted)) {
		if (unload_port() != 0)
			return -1;
		if (!wanted)
			close(open(NO_IRDA, O_WRONLY | O_CREAT, 0644));
		else
			unlink(NO_IRDA);
		free(wanted);
		return 0;
	}
	unlink(NO_IRDA);
	wanted[strcspn(wanted, "\n")] = '\0';
	for (cursor = wanted; (name = strsep(&cursor, ","));)
		if (*name && attach(name, got) != 0)
			return free(wanted), -1;
	free(wanted);
	return 0;
}

static int run_row(const char *rowdir, const char *tool, const char *outdir)
{
	char *argv[64] = { "quorvel" }, *envp[64] = { "LC_ALL=C" };
	char path[PATH_MAX], text[4096], *asked;
	int argc, envc, status;

	if ((argc = slurp_list(rowdir, "args", argv, 1, 64)) < 0 ||
	    (envc = slurp_list(rowdir, "env", envp, 1, 64)) < 0)
		return -1;
	snprintf(path, sizeof path, "%s/unprivileged", rowdir);
	const int unprivileged = access(path, F_OK) == 0;

	if (prepare(rowdir) != 0)
		return -1;
	ifaces(text, sizeof text);
	if (put(outdir, "before", text) != 0)
		return -1;
	clear_requests();
	clear_row_log();
	status = run(tool, argv, envp, unprivileged, outdir);
	for (int i = 1; i < argc; ++i)
		free(argv[i]);
	for (int i = 1; i < envc; ++i)
		free(envp[i]);
	if (status < 0)
		return -1;
	if (status == 0)
		wait_for_worker();
	dongles(text, sizeof text);
	if (put(outdir, "dongles", text) != 0)
		return -1;
	detach_all();
	drain_kmsg();
	asked = requests();
	if (release_wait_ms < 0) {
		dongles(text, sizeof text);
		printf("vm: %s with %s: a dongle driver still held 5 s after the detach:\n%s", rowdir, tool, text);
		fflush(stdout);
	}
	snprintf(text, sizeof text, "%d\n", release_wait_ms);
	if (put(outdir, "release-wait-ms", text) != 0)
		return free(asked), -1;
	snprintf(text, sizeof text, "%d\n", status);
	const int failed = put(outdir, "status", text) || put(outdir, "requests", asked) || put(outdir, "log", row_log);
	free(asked);
	return failed ? -1 : 0;
}

static int visible(const struct dirent *e)
{
	return e->d_name[0] != '.';
}

static int rows(const char *rowsdir, const char *toolsdir, const char *resultsdir)
{
	struct dirent **variants, **rowlist;
	int nvariants = scandir(toolsdir, &variants, visible, alphasort);
	int nrows = scandir(rowsdir, &rowlist, visible, alphasort), runs = 0;
	char rowdir[PATH_MAX], tool[PATH_MAX], outdir[PATH_MAX];

	if (nvariants <= 0 || nrows <= 0) {
		fprintf(stderr, "vm-exec: no tools or no rows\n");
		return 1;
	}
	for (int v = 0; v < nvariants; ++v) {
		snprintf(outdir, sizeof outdir, "%s/%s", resultsdir, variants[v]->d_name);
		mkdir(outdir, 0755);
	}
	for (int r = 0; r < nrows; ++r) {
		snprintf(rowdir, sizeof rowdir, "%s/%s", rowsdir, rowlist[r]->d_name);
		for (int v = 0; v < nvariants; ++v) {
			snprintf(tool, sizeof tool, "%s/%s/quorvel", toolsdir, variants[v]->d_name);
			snprintf(outdir, sizeof outdir, "%s/%s/%s", resultsdir, variants[v]->d_name, rowlist[r]->d_name);
			mkdir(outdir, 0755);
			if (run_row(rowdir, tool, outdir) != 0) {
				fprintf(stderr, "vm-exec: row %s with %s could not be run\n", rowlist[r]->d_name, tool);
				return 1;
			}
			++runs;
		}
		if ((r + 1) % 15 == 0 || r + 1 == nrows) {
			printf("vm: %d of %d rows run\n", r + 1, nrows);
			fflush(stdout);
		}
	}
	printf("vm: %d runs\n", runs);
	detach_all();
	return 0;
}

/* ---- sequences ---------------------------------------------------------- */

static const char *first_tool;
static char steps_dir[PATH_MAX];
static int step;

/* One run of the first tool with privileges: quorvel IFACE -d MODEL. */
static int set_type(const char *iface, const char *model)
{
	char *argv[] = { "quorvel", (char *)iface, "-d", (char *)model, NULL }, *envp[] = { "LC_ALL=C", NULL };
	char outdir[PATH_MAX];

	snprintf(outdir, sizeof outdir, "%s/%d-%s", steps_dir, ++step, model);
	mkdir(outdir, 0755);
	return run(first_tool, argv, envp, 0, outdir);
}

static char report[1 << 14], failure[512];

static void note(const char *format, ...)
{
	va_list args;

	va_start(args, format);
	vsnprintf(report + strlen(report), sizeof report - strlen(report), format, args);
	va_end(args);
}

static void check(int holds, const char *format, ...)
{
	va_list args;

	if (holds || failure[0])
		return;
	va_start(args, format);
	vsnprintf(failure, sizeof failure, format, args);
	va_end(args);
}

static void expect_refcnt(const char *module, int expected)
{
	const int got = loaded(module) ? refcnt(module) : 0;

	note("%s refcnt %d\n", module, got);
	check(got == expected, "%s has refcnt %d, not %d", module, got, expected);
}

static void expect_asked(const char *expected)
{
	char *asked = requests();

	note("requests: %s", asked[0] ? asked : "none\n");
	check(strcmp(asked, expected) == 0, "the kernel asked for other modules than %s", expected);
	free(asked);
}

static int begin(const char *resultsdir, const char *name)
{
	snprintf(steps_dir, sizeof steps_dir, "%s/sequences/%s.steps", resultsdir, name);
	mkdir(steps_dir, 0755);
	step = 0;
	report[0] = failure[0] = '\0';
	detach_all();
	clear_requests();
	clear_row_log();
	return 0;
}

static int end(const char *resultsdir, const char *name)
{
	char path[PATH_MAX], text[sizeof report + sizeof failure + 16];

	worker_barrier();
	detach_all();
	drain_kmsg();
	snprintf(text, sizeof text, "%s\n%s--- kernel log\n%s", failure[0] ? failure : "ok", report, row_log);
	snprintf(path, sizeof path, "%s/sequences", resultsdir);
	return put(path, name, text);
}

static int sequences(const char *resultsdir)
{
	char got[IFNAMSIZ], path[PATH_MAX];
	int first, second;
	double started;

	snprintf(path, sizeof path, "%s/sequences", resultsdir);
	mkdir(path, 0755);

	/* Two requests in a row: the second waits for the first's worker, not refused as busy. */
	begin(resultsdir, "two_requests_in_a_row");
	if (attach(NULL, got) != 0)
		return 1;
	first = set_type(got, "tekram");
	started = now();
	second = set_type(got, "esi");
	/* Its answer came once the first one's worker had loaded and opened tekram's driver. */
	const int tekram_there = loaded("tekram_sir");
	note("first %d, second %d (the second took %.0f ms); tekram_sir %s at the second's answer\n", first,
	     second, (now() - started) * 1000, tekram_there ? "loaded" : "not loaded");
	check(tekram_there, "the second request was answered before the first one's worker had loaded tekram_sir");
	check(first == 0 && second == 0, "statuses %d and %d, not 0 and 0", first, second);
	wait_for_worker();
	expect_asked("irda-dongle-0\nirda-dongle-1\n");
	expect_refcnt("esi_sir", 1);
	expect_refcnt("tekram_sir", 0);
	check(!strstr(row_log, "error"), "the kernel logged an error");
	end(resultsdir, "two_requests_in_a_row");

	/* The line detached (the dongle goes with it) and attached again, the type set again. */
	begin(resultsdir, "attached_again");
	if (attach(NULL, got) != 0)
		return 1;
	first = set_type(got, "girbil");
	wait_for_worker();
	expect_refcnt("girbil_sir", 1);
	detach_all();
	expect_refcnt("girbil_sir", 0);
	char again[IFNAMSIZ];
	if (attach(NULL, again) != 0)
		return 1;
	note("interface %s, then %s\n", got, again);
	check(strcmp(got, again) == 0, "attached again as %s, not %s", again, got);
	clear_requests();
	second = set_type(again, "ma600");
	wait_for_worker();
	check(first == 0 && second == 0, "statuses %d and %d, not 0 and 0", first, second);
	expect_asked("irda-dongle-11\n");
	expect_refcnt("ma600_sir", 1);
	expect_refcnt("girbil_sir", 0);
	end(resultsdir, "attached_again");

	/* A type without a driver gives up the dongle held before. */
	begin(resultsdir, "no_driver_gives_up_the_held_one");
	if (attach(NULL, got) != 0)
		return 1;
	first = set_type(got, "litelink");
	wait_for_worker();
	expect_refcnt("litelink_sir", 1);
	clear_row_log();
	clear_requests();
	second = set_type(got, "airport");
	wait_for_worker();
	for (const double until = now() + 5; bound_dongles() > 0 && now() < until;)
		pause_ms(10);
	check(first == 0 && second == 0, "statuses %d and %d, not 0 and 0", first, second);
	expect_refcnt("litelink_sir", 0);
	check(strstr(row_log, "sirdev_config_fsm - error: -19") != NULL, "no \"sirdev_config_fsm - error: -19\" in the log");
	end(resultsdir, "no_driver_gives_up_the_held_one");
	return 0;
}

/* ---- up, down, tekram --------------------------------------------------- */

/* The row's log reports a fault (an oops: ARM says "Internal error") naming FUNCTION. */
static int kernel_fault_in(const char *function)
{
	return strstr(row_log, function) && (strstr(row_log, "Oops") || strstr(row_log, "Internal error") ||
					     strstr(row_log, "BUG:") || strstr(row_log, "end trace"));
}

/* The first tool with ARGS in a child of its own, waited for at most MS ms. */
static int set_type_bounded(const char *iface, const char *model, int ms)
{
	pid_t pid = fork();

	if (pid == 0)
		_exit(set_type(iface, model) & 0xff);
	for (const double until = now() + ms / 1000.0; now() < until; pause_ms(20)) {
		int status;
		if (waitpid(pid, &status, WNOHANG) == pid)
			return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}
	++step;
	return -2; /* still in the kernel */
}

static int updown(const char *resultsdir)
{
	char got[IFNAMSIZ], hex[1024], text[8192] = "";
	int status;

	snprintf(steps_dir, sizeof steps_dir, "%s/updown.steps", resultsdir);
	mkdir(steps_dir, 0755);
	clear_row_log();
	if (attach(NULL, got) != 0)
		return 1;
	const int up = set_flags(got, 1), down = set_flags(got, 0);
	snprintf(text + strlen(text), sizeof text - strlen(text), "up %d\ndown %d\n", up, down);
	status = set_type_bounded(got, "tekram", 5000);
	snprintf(text + strlen(text), sizeof text - strlen(text), "tekram-after-down %d\n", status);
	/* The worker's time to run into the fault, if it does; a type set while down sends nothing. */
	line_bytes(lines[0].master, 1000, hex, sizeof hex);
	snprintf(text + strlen(text), sizeof text - strlen(text), "line-after-down %s\n", hex);
	status = set_type_bounded(got, "esi", 5000);
	snprintf(text + strlen(text), sizeof text - strlen(text), "next-request %s\n",
		 status == -2 ? "hangs" : status == 0 ? "0" : "failed");
	drain_kmsg();
	snprintf(text + strlen(text), sizeof text - strlen(text), "oops-in-sirdev_raw_write %s\n",
		 kernel_fault_in("sirdev_raw_write") ? "yes" : "no");
	if (status != -2) {
		/* The type set with the interface up: its setup reaches the line. */
		const int upagain = set_flags(got, 1);
		line_bytes(lines[0].master, 300, hex, sizeof hex); /* what the up itself sent, if anything */
		snprintf(text + strlen(text), sizeof text - strlen(text), "up-again %d\nline-at-up %s\n", upagain, hex);
		status = set_type(got, "tekram");
		line_bytes(lines[0].master, 1500, hex, sizeof hex);
		snprintf(text + strlen(text), sizeof text - strlen(text), "tekram-while-up %d\nline-tekram %s\n", status, hex);
		set_flags(got, 0);
	}
	return put(resultsdir, "updown", text) != 0;
}

int main(int argc, char **argv)
{
	char path[PATH_MAX];
	struct dirent **variants;
	int result;

	if (argc != 5) {
		fprintf(stderr, "usage: vm-exec main|rows|updown ROWS TOOLS RESULTS\n");
		return 2;
	}
	snprintf(path, sizeof path, "%s/kmsg", argv[4]);
	kmsg = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	boot_log = fopen(path, "w");
	if (kmsg < 0 || !boot_log) {
		perror("vm-exec: /dev/kmsg");
		return 1;
	}
	if (scandir(argv[3], &variants, visible, alphasort) <= 0) {
		fprintf(stderr, "vm-exec: no tools in %s\n", argv[3]);
		return 1;
	}
	static char tool[PATH_MAX];
	snprintf(tool, sizeof tool, "%s/%s/quorvel", argv[3], variants[0]->d_name);
	first_tool = tool;

	if (strcmp(argv[1], "main") == 0)
		result = rows(argv[2], argv[3], argv[4]) || sequences(argv[4]);
	else if (strcmp(argv[1], "rows") == 0)
		result = rows(argv[2], argv[3], argv[4]);
	else if (strcmp(argv[1], "updown") == 0)
		result = updown(argv[4]);
	else
		result = 2;
	drain_kmsg();
	fclose(boot_log);
	return result;
}
