/*
 * What the guest programs that run the tool on the port's own interfaces
 * share (vm-cases.c, vm-updown.c): the kernel's log read once through, with
 * the part of it since a mark kept apart; the modules the kernel asked for;
 * pty lines with the N_IRDA discipline, attached and detached; the tool's
 * runs (vm-guest.h's run_tool) with their output and the environment the
 * kernel gave the tool recorded; and the wait for the SIR worker after a
 * request.
 * Like vm-guest.h, static inline, for one C file a program.
 */
#ifndef VM_TOOL_H
#define VM_TOOL_H

#include <sys/stat.h>

#include "vm-guest.h"

#define REQUESTS "/run/modprobe.log" /* appended to by /bin/modprobe-log */

/* ---- the kernel's log, read once through ---------------------------- */

static int kmsg = -1;
static FILE *boot_log;
static char case_log[1 << 16];
static size_t case_log_used;

/*
 * case_log: the kernel's lines since the last clear_case_log, for the record
 * of what ran meanwhile (a case, a sequence).
 */

/* Keeps a line of the kernel's log in case_log too. */
static inline void keep_row_line(const char *text, size_t len)
{
	if (case_log_used + len < sizeof case_log) {
		memcpy(case_log + case_log_used, text, len);
		case_log_used += len;
		case_log[case_log_used] = '\0';
	}
}

/* Takes the kernel's new lines: into the boot's log and case_log. */
static inline void drain_kmsg(void)
{
	kmsg_copy(kmsg, boot_log, keep_row_line);
}

static inline void clear_case_log(void)
{
	drain_kmsg();
	case_log_used = 0;
	case_log[0] = '\0';
}

/* ---- the modules the kernel asked for ---------------------------------- */

static inline char *requests(void)
{
	char *text = slurp(REQUESTS);

	return text ? text : strdup("");
}

static inline void clear_requests(void)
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
static inline void ifaces(char *text, size_t size)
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
static inline int attach(const char *name, char got[IFNAMSIZ])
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
		fprintf(stderr, "vm-guest: N_IRDA on a new pty made no interface\n");
		return -1;
	}
	if (name && strcmp(name, got) != 0) {
		struct ifreq ifr;

		memset(&ifr, 0, sizeof ifr);
		snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", got);
		snprintf(ifr.ifr_newname, sizeof ifr.ifr_newname, "%s", name);
		if (ioctl(inet_socket(), SIOCSIFNAME, &ifr) != 0) {
			fprintf(stderr, "vm-guest: renaming %s to %s: %s\n", got, name, strerror(errno));
			return -1;
		}
		snprintf(got, IFNAMSIZ, "%s", name);
	}
	snprintf(lines[nlines - 1].name, IFNAMSIZ, "%s", got);
	return 0;
}

/*
 * Until the SIR worker of every line is done (sir_worker_barrier). Detaching a line while the
 * worker still sets up its dongle can leave that driver held for good (seen
 * on a loaded host), which would spoil the cases after it.
 */
static inline void worker_barrier(void)
{
	for (int i = 0; i < nlines; ++i)
		sir_worker_barrier(lines[i].name);
}

static int release_wait_ms; /* the last detach's wait for its dongle driver to be given back, -1: never */

/*
 * Every line back to N_TTY and closed: the interface goes with it, and the
 * dongle driver it held is given back. Waits for that (bounded), so that
 * each case starts with none held; one still held shows in the next case's
 * record, and on the console.
 */
static inline void detach_all(void)
{
	int tty = 0;

	if (nlines == 0)
		return;
	while (nlines > 0) {
		--nlines;
		if (ioctl(lines[nlines].slave, TIOCSETD, &tty) != 0)
			fprintf(stderr, "vm-guest: detaching line %d: %s\n", nlines, strerror(errno));
		close(lines[nlines].slave);
		close(lines[nlines].master);
	}
	const double detached = now();
	release_wait_ms = dongles_held_after(5) > 0 ? -1 : (int)((now() - detached) * 1000);
}

/* ---- the tool --------------------------------------------------------- */

/* What the kernel set up as the environment of PID's image. */
static inline int put_environ(const char *dir, pid_t pid)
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
		fprintf(stderr, "vm-guest: %s: unreadable or too long\n", path);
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

struct environ_look {
	const char *dir;
	int execed, unread;
};

/* At the stop after the exec: the environment the kernel gave the tool. */
static inline void look_at_environ(pid_t pid, enum tool_stop stop, void *data)
{
	struct environ_look *look = data;

	if (stop == TOOL_EXECED) {
		look->execed = 1;
		look->unread = put_environ(look->dir, pid) != 0;
	}
}

/*
 * Runs TOOL with ARGV and ENVP (as user 65534 when UNPRIVILEGED) by
 * run_tool, its output into OUTDIR/out and err, its environment into
 * OUTDIR/environ; the exit status (or 128 + signal), or -1 when it could
 * not be run or its environment not be read.
 */
static inline int run(const char *tool, char **argv, char **envp, int unprivileged, const char *outdir)
{
	char out[PATH_MAX], err[PATH_MAX];
	struct environ_look look = { outdir, 0, 0 };
	struct tool_run how = { tool, argv, envp, out, err, unprivileged, 0, look_at_environ, &look };
	int status;

	snprintf(out, sizeof out, "%s/out", outdir);
	snprintf(err, sizeof err, "%s/err", outdir);
	if ((status = run_tool(&how)) < 0) {
		perror("vm-guest: running the tool");
		return -1;
	}
	if (look.unread)
		return -1;
	/* it never got to the exec */
	return look.execed || put(outdir, "environ", "") == 0 ? status : -1;
}

/*
 * The module that serves the dongle the kernel asked for last
 * ("irda-dongle-N" in the requests), by depmod's aliases of the drivers
 * themselves; "" when none does, NULL when nothing was asked for yet.
 */
static inline const char *asked_driver(void)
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
static inline void wait_for_worker(void)
{
	const double until = now() + 10;

	while (now() < until) {
		const char *module = asked_driver();

		drain_kmsg();
		if (module && *module && loaded(module) && refcnt(module) > 0)
			break;
		if (module && !*module && strstr(case_log, "sirdev_config_fsm - error"))
			break;
		pause_ms(10);
	}
	worker_barrier();
	drain_kmsg();
}

/* ---- setting a type, step by step ----------------------------------------- */

static const char *first_tool; /* TOOLS/VARIANT/quorvel of the first variant */
static char steps_dir[PATH_MAX]; /* each step's output: STEPS_DIR/N-MODEL/ */
static int step;

/* Opens the kernel's log and takes the first tool of TOOLS: 0, or -1. */
static inline int start_runs(const char *tools, const char *results)
{
	static char tool[PATH_MAX];
	struct dirent **variants;
	int count;

	if (kmsg_open(results, &kmsg, &boot_log) != 0)
		return -1;
	if ((count = scandir(tools, &variants, visible, alphasort)) <= 0) {
		fprintf(stderr, "vm-guest: no tools in %s\n", tools);
		return -1;
	}
	snprintf(tool, sizeof tool, "%s/%s/quorvel", tools, variants[0]->d_name);
	first_tool = tool;
	while (count-- > 0)
		free(variants[count]);
	free(variants);
	return 0;
}

/* The rest of the kernel's log into RESULTS/kmsg. */
static inline void end_runs(void)
{
	drain_kmsg();
	fclose(boot_log);
}

/* One run of the first tool with privileges: quorvel IFACE -d MODEL. */
static inline int set_type(const char *iface, const char *model)
{
	char *argv[] = { "quorvel", (char *)iface, "-d", (char *)model, NULL }, *envp[] = { "LC_ALL=C", NULL };
	char outdir[PATH_MAX];

	snprintf(outdir, sizeof outdir, "%s/%d-%s", steps_dir, ++step, model);
	mkdir(outdir, 0755);
	return run(first_tool, argv, envp, 0, outdir);
}

#endif
