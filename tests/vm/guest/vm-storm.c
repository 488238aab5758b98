/*
 * Guest program of the storm (mode storm; built static for the guest by
 * tests/vm/boot-guest, judged on the host by tests/vm/storm): pty lines come
 * and go several at once, as USB serial adapters do when people plug them
 * in and out while udev starts the tool for each new interface, and the
 * tool sets their dongles meanwhile. Afterwards, with every line detached,
 * it records what the kernel was left with.
 *
 *   vm-storm INPUT TOOLS RESULTS
 *
 * INPUT/storm holds "seed N", "cycles N", "seconds N" (no cycle starts after
 * that many seconds) and a "model NAME" line for each name -d takes. The
 * generator (splitmix64, from the seed alone) draws the number of lines at
 * once (4 to 8) and, before the first cycle starts, every cycle's plan; the
 * lines then take the cycles in their order, each as soon as its last one
 * is done. A cycle:
 *   - attaches a fresh pty line with N_IRDA (irtty-sir names the interface
 *     irdaN, the lowest number free, so names come back as lines go);
 *   - leaves the interface down, brings it up, or up and down again;
 *   - runs the tool, or two tools at once, on it (as root, LC_ALL=C only,
 *     the tools of TOOLS/VARIANT/quorvel in turn), each with a model drawn
 *     from the names or none ("quorvel irdaN --": the tool asks for type -1);
 *   - detaches the line 0, 1 to 50, or 300 ms after every tool has exited,
 *     or 0 to 50 ms after the tools started, while they may still run.
 * Each tool runs under a tracer of its own, which stops it at its request
 * (seccomp: ioctl SIOCDEVPRIVATE) and notes the interface (its ifindex) that
 * the name named at the request's entry and again at its exit: the kernel
 * looks the name up in between, so the tool's request went to that
 * interface when both agree.
 *
 * RESULTS/storm: a "storm" line (the draws, how many cycles ran, the time),
 *   a "cycle" line per cycle that started (its plan, its line's interface,
 *   the flags' results, times in s from the storm's start), a "tool" line
 *   per tool (status, -: never ended; entry and exit: the ifindex, 0: no
 *   such interface, -: not reached), "out"/"err" lines for what a tool
 *   printed (newlines as \n), "failure" lines for what the guest could not
 *   do.
 * RESULTS/dongles: "module refcnt" of each loaded dongle driver, once every
 *   line is detached (after up to 5 s for the last ones to be given back).
 * RESULTS/rmmod: "module ok" or "module refused: why" for each loaded
 *   module of the port: the dongle drivers, then irtty_sir, sir_dev, irda.
 * RESULTS/stuck: each task in state D (uninterruptible sleep) at two looks
 *   half a second apart, with its kernel stack.
 * RESULTS/kmsg: the whole boot's kernel log.
 *
 * One file though long: one mode whose parts (the plan, a line's cycles,
 * one tool under its tracer, the record afterwards) share the plan and the
 * records (struct storm, in memory all the line processes share) and serve
 * no other program; what it shares with the others is in vm-guest.h.
 */
#include <signal.h>
#include <stdint.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include "vm-guest.h"

#define MAX_CYCLES 4000
#define MAX_TOOLS 2
#define MAX_MODELS 32
#define MAX_VARIANTS 8
#define TOOL_LIMIT_S 20 /* a tool still running then is left, and reported */
#define LOCK "/run/storm.lock"

enum { DOWN, UP, UPDOWN };
static const char *const state_names[] = { "down", "up", "updown" };
enum { AFTER, DURING };
static const char *const detach_names[] = { "after", "during" };

struct tool {
	int model;            /* index into models, -1: no -d */
	int variant;
	int status;           /* exit status or 128 + signal; -1: never ended */
	int entry, exit;      /* ifindex the name named; 0: none; -1: not reached */
	double started, asked, ended;
	char out[96], err[96];
};

struct cycle {
	/* the plan */
	int state, ntools, detach, delay_ms;
	struct tool tools[MAX_TOOLS];
	/* what happened */
	int started_on;       /* line 1..; 0: never started */
	int done;
	char iface[IFNAMSIZ];
	int ifindex;
	int up, down;         /* 0, an errno, or -1: not asked for */
	int detach_error;
	double started, attached, detaching, detached, ended;
	char failure[128];
};

struct storm {
	int next;             /* the next cycle to take */
	struct cycle cycles[MAX_CYCLES];
};

static struct storm *storm;
static char models[MAX_MODELS][32];
static int nmodels, ncycles, nlines, nvariants;
static char variants[MAX_VARIANTS][64];
static const char *tools_dir;
static unsigned long long seed;
static double started, deadline;

/* ---- the generator ------------------------------------------------------ */

static uint64_t generator;

static uint64_t next_random(void) /* splitmix64 */
{
	uint64_t z = (generator += 0x9e3779b97f4a7c15u);

	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
	return z ^ (z >> 31);
}

static int draw(int n)
{
	return (int)(next_random() % (uint64_t)n);
}

static void plan(void)
{
	nlines = 4 + draw(5);
	for (int c = 0; c < ncycles; ++c) {
		struct cycle *cy = &storm->cycles[c];
		const int detach = draw(4);

		cy->state = draw(3);
		cy->ntools = draw(4) == 0 ? 2 : 1;
		for (int k = 0; k < cy->ntools; ++k) {
			cy->tools[k].model = draw(nmodels + 1) - 1;
			cy->tools[k].variant = (c + k) % nvariants;
		}
		cy->detach = detach == 3 ? DURING : AFTER;
		cy->delay_ms = detach == 0 ? 0 : detach == 1 ? 1 + draw(50) : detach == 2 ? 300 : draw(51);
	}
}

/* ---- one tool, under its tracer ----------------------------------------- */

static int ifindex_of(const char *name)
{
	char path[PATH_MAX], *text;
	int index;

	snprintf(path, sizeof path, "/sys/class/net/%s/ifindex", name);
	if (!(text = slurp(path)))
		return 0;
	index = atoi(text);
	free(text);
	return index;
}

static void read_back(const char *path, char *text, size_t size)
{
	char *bytes = slurp(path);
	size_t used = 0;

	text[0] = '\0';
	for (const char *c = bytes ? bytes : ""; *c && used + 3 < size; ++c)
		if (*c == '\n')
			text[used++] = '\\', text[used++] = 'n';
		else
			text[used++] = *c;
	text[used] = '\0';
	free(bytes);
	unlink(path);
}

struct request_look {
	struct tool *t;
	const char *iface;
};

/* At the tool's request: the interface its name names, at the entry and at the exit. */
static void look_at_request(pid_t pid, enum tool_stop stop, void *data)
{
	struct request_look *look = data;

	(void)pid;
	if (stop == TOOL_ASKING) {
		look->t->entry = ifindex_of(look->iface);
		look->t->asked = now() - started;
	} else if (stop == TOOL_ANSWERED) {
		look->t->exit = ifindex_of(look->iface);
	}
}

/* In a process of its own (the tracer): runs tool K of cycle CY to its end. */
static void trace_tool(struct cycle *cy, int k)
{
	struct tool *t = &cy->tools[k];
	char tool[PATH_MAX], out_path[64], err_path[64];
	/* No model: "--" ends the options before any -d, and the tool asks for type -1. */
	char *argv[] = { "quorvel", cy->iface, t->model >= 0 ? "-d" : "--", t->model >= 0 ? models[t->model] : NULL, NULL };
	char *envp[] = { "LC_ALL=C", NULL };
	struct request_look look = { t, cy->iface };
	struct tool_run how = { tool, argv, envp, out_path, err_path, 0, 1, look_at_request, &look };

	snprintf(tool, sizeof tool, "%s/%s/quorvel", tools_dir, variants[t->variant]);
	snprintf(out_path, sizeof out_path, "/run/storm-%d.out", (int)getpid());
	snprintf(err_path, sizeof err_path, "/run/storm-%d.err", (int)getpid());
	t->started = now() - started;
	const int status = run_tool(&how);
	if (status < 0) {
		snprintf(cy->failure, sizeof cy->failure, "tool %d could not be run: %s", k, strerror(errno));
		_exit(1);
	}
	read_back(out_path, t->out, sizeof t->out);
	read_back(err_path, t->err, sizeof t->err);
	t->ended = now() - started;
	t->status = status;
	_exit(0);
}

/* ---- one line's cycles -------------------------------------------------- */

/* Reaps those of the children PIDS that have ended (their entries become 0). How many are left. */
static int reap_ended(pid_t *pids, int n)
{
	int left = 0;

	for (int k = 0; k < n; ++k)
		if (pids[k] > 0 && waitpid(pids[k], NULL, WNOHANG) == pids[k])
			pids[k] = 0;
		else if (pids[k] > 0)
			++left;
	return left;
}

/* Reaps the line's tracers; waits for them at most until UNTIL. How many are left. */
static int reap(pid_t *pids, int n, double until)
{
	for (;;) {
		const int left = reap_ended(pids, n);

		if (!left || now() >= until)
			return left;
		/* SIGCHLD is blocked: it wakes this wait as soon as a tracer ends. */
		sigset_t chld;
		const double wait = until - now() < 0.1 ? until - now() : 0.1;
		struct timespec t = { 0, (long)(wait * 1e9) };

		sigemptyset(&chld);
		sigaddset(&chld, SIGCHLD);
		sigtimedwait(&chld, NULL, &t);
	}
}

/* The IrDA interface made last: the highest ifindex (they only grow). */
static int newest(char name[IFNAMSIZ])
{
	DIR *dir = opendir("/sys/class/net");
	struct dirent *entry;
	int best = 0;

	while (dir && (entry = readdir(dir))) {
		const int index = entry->d_name[0] != '.' && is_irda(entry->d_name) ? ifindex_of(entry->d_name) : 0;

		if (index > best) {
			best = index;
			snprintf(name, IFNAMSIZ, "%s", entry->d_name);
		}
	}
	if (dir)
		closedir(dir);
	return best;
}

static void run_cycle(struct cycle *cy, int line, int lock)
{
	pid_t pids[MAX_TOOLS] = { 0 };
	int master, slave, tty = 0, before;

	cy->started_on = line;
	cy->started = now() - started;
	cy->up = cy->down = -1;
	for (int k = 0; k < cy->ntools; ++k) {
		cy->tools[k].status = cy->tools[k].entry = cy->tools[k].exit = -1;
	}
	/* One attach at a time: the new interface is the newest one. Once, with
	 * other lines' interfaces going away, a listing of /sys/class/net made
	 * just after the attach did not show the new one, which the next cycle's
	 * index showed to exist; so it is looked for again for up to 2 s before
	 * the attach counts as failed. */
	flock(lock, LOCK_EX);
	before = newest(cy->iface);
	const int attached = irda_line(&master, &slave) == 0;
	for (int look = 0; attached && (cy->ifindex = newest(cy->iface)) <= before && look < 40; ++look)
		pause_ms(50);
	if (!attached || cy->ifindex <= before) {
		flock(lock, LOCK_UN);
		snprintf(cy->failure, sizeof cy->failure, "the line could not be attached, or made no interface");
		cy->done = 1;
		return; /* the line stays: the storm has failed anyway */
	}
	flock(lock, LOCK_UN);
	cy->attached = now() - started;
	if (cy->state != DOWN)
		cy->up = set_flags(cy->iface, 1) ? errno : 0;
	if (cy->state == UPDOWN)
		cy->down = set_flags(cy->iface, 0) ? errno : 0;
	for (int k = 0; k < cy->ntools; ++k)
		if ((pids[k] = fork()) == 0)
			trace_tool(cy, k);
	if (cy->detach == AFTER)
		reap(pids, cy->ntools, now() + TOOL_LIMIT_S);
	pause_ms(cy->delay_ms);
	cy->detaching = now() - started;
	cy->detach_error = ioctl(slave, TIOCSETD, &tty) ? errno : 0;
	close(slave);
	close(master);
	cy->detached = now() - started;
	if (reap(pids, cy->ntools, now() + TOOL_LIMIT_S) > 0)
		snprintf(cy->failure, sizeof cy->failure, "a tool still ran %d s after the detach", TOOL_LIMIT_S);
	cy->ended = now() - started;
	__atomic_store_n(&cy->done, 1, __ATOMIC_SEQ_CST);
}

static void run_line(int line)
{
	const int lock = open(LOCK, O_RDWR | O_CREAT | O_CLOEXEC, 0644);

	for (;;) {
		const int c = __atomic_fetch_add(&storm->next, 1, __ATOMIC_SEQ_CST);

		if (c >= ncycles || now() >= deadline)
			break;
		run_cycle(&storm->cycles[c], line, lock);
	}
	_exit(0);
}

/* ---- afterwards ------------------------------------------------------------ */

static int cycles_done(void)
{
	int done = 0;

	for (int c = 0; c < ncycles; ++c)
		done += __atomic_load_n(&storm->cycles[c].done, __ATOMIC_SEQ_CST);
	return done;
}

/* The tasks in state D now, as "pid comm" lines. */
static void in_state_d(char *text, size_t size)
{
	DIR *proc = opendir("/proc");
	struct dirent *entry;

	text[0] = '\0';
	while (proc && (entry = readdir(proc))) {
		char path[PATH_MAX], *stat, *close_paren;

		if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
			continue;
		snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
		if (!(stat = slurp(path)))
			continue;
		/* pid (comm) state ...: the name may hold blanks and parentheses */
		close_paren = strrchr(stat, ')');
		if (close_paren && close_paren[1] == ' ' && close_paren[2] == 'D')
			snprintf(text + strlen(text), size - strlen(text), "%s %.*s\n", entry->d_name,
				 (int)(close_paren - strchr(stat, '(') - 1), strchr(stat, '(') + 1);
		free(stat);
	}
	if (proc)
		closedir(proc);
}

static void stuck_tasks(const char *results)
{
	char first[8192] = "\n", second[8192], text[1 << 15] = "";

	in_state_d(first + 1, sizeof first - 1);
	pause_ms(500);
	in_state_d(second, sizeof second);
	for (char *line = second, *end; (end = strchr(line, '\n')); line = end + 1) {
		char path[PATH_MAX], *stack;

		*end = '\0';
		snprintf(path, sizeof path, "\n%s\n", line);
		if (!strstr(first, path))
			continue; /* not in D at the first look: only passing through */
		snprintf(path, sizeof path, "/proc/%.*s/stack", (int)strcspn(line, " "), line);
		stack = slurp(path);
		snprintf(text + strlen(text), sizeof text - strlen(text), "%s\n%s", line, stack ? stack : "");
		free(stack);
	}
	put(results, "stuck", text);
}

/* Every loaded module of the port out of the kernel, the dongle drivers first. */
static void rmmod_port(const char *results)
{
	static const char *const base[] = { "irtty_sir", "sir_dev", "irda" };
	char names[32][64], text[4096] = "";
	int count = port_modules(names, 32);

	qsort(names, (size_t)count, sizeof names[0], (int (*)(const void *, const void *))strcmp);
	for (int pass = 0; pass < 4; ++pass)
		for (int i = 0; i < count; ++i) {
			if (pass == 0 ? !dongle_driver(names[i]) : strcmp(names[i], base[pass - 1]) != 0)
				continue;
			if (!loaded(names[i]))
				continue;
			/* A dongle driver's count has settled: no second try for it. */
			int error = 0;
			if (pass == 0 && syscall(SYS_delete_module, names[i], O_NONBLOCK) != 0)
				error = errno;
			if (pass > 0)
				error = unload(names[i]);
			snprintf(text + strlen(text), sizeof text - strlen(text), error ? "%s refused: %s\n" : "%s ok\n",
				 names[i], strerror(error));
		}
	put(results, "rmmod", text);
}

static void print_record(FILE *f, int c)
{
	const struct cycle *cy = &storm->cycles[c];

	fprintf(f, "cycle n=%d line=%d iface=%s ifindex=%d state=%s tools=%d detach=%s delay=%d up=%d down=%d "
		   "detach_error=%d started=%.3f attached=%.3f detaching=%.3f detached=%.3f ended=%.3f done=%d\n",
		c, cy->started_on, cy->iface[0] ? cy->iface : "-", cy->ifindex, state_names[cy->state], cy->ntools,
		detach_names[cy->detach], cy->delay_ms, cy->up, cy->down, cy->detach_error, cy->started, cy->attached,
		cy->detaching, cy->detached, cy->ended, cy->done);
	for (int k = 0; k < cy->ntools; ++k) {
		const struct tool *t = &cy->tools[k];
		char status[16], entry[16], exit[16];

		snprintf(status, sizeof status, t->status < 0 ? "-" : "%d", t->status);
		snprintf(entry, sizeof entry, t->entry < 0 ? "-" : "%d", t->entry);
		snprintf(exit, sizeof exit, t->exit < 0 ? "-" : "%d", t->exit);
		fprintf(f, "tool cycle=%d k=%d variant=%s model=%s status=%s entry=%s exit=%s started=%.3f asked=%.3f ended=%.3f\n",
			c, k, variants[t->variant], t->model < 0 ? "-" : models[t->model], status, entry, exit,
			t->started, t->asked, t->ended);
		if (t->out[0])
			fprintf(f, "out cycle=%d k=%d %s\n", c, k, t->out);
		if (t->err[0])
			fprintf(f, "err cycle=%d k=%d %s\n", c, k, t->err);
	}
	if (cy->failure[0])
		fprintf(f, "failure cycle=%d %s\n", c, cy->failure);
}

/* ---- the storm ------------------------------------------------------------- */

static int configure(const char *input)
{
	char path[PATH_MAX], *text;
	struct dirent **list;
	int seconds = 0, n;

	snprintf(path, sizeof path, "%s/storm", input);
	if (!(text = slurp(path))) {
		perror(path);
		return -1;
	}
	for (char *line = strtok(text, "\n"); line; line = strtok(NULL, "\n")) {
		char word[32];

		if (sscanf(line, "seed %llu", &seed) == 1 || sscanf(line, "cycles %d", &ncycles) == 1 ||
		    sscanf(line, "seconds %d", &seconds) == 1)
			continue;
		if (sscanf(line, "model %31s", word) == 1 && nmodels < MAX_MODELS)
			snprintf(models[nmodels++], sizeof models[0], "%s", word);
	}
	free(text);
	n = scandir(tools_dir, &list, visible, alphasort);
	for (int i = 0; i < n; ++i) {
		if (nvariants < MAX_VARIANTS)
			snprintf(variants[nvariants++], sizeof variants[0], "%s", list[i]->d_name);
		free(list[i]);
	}
	if (n > 0)
		free(list);
	if (ncycles < 1 || ncycles > MAX_CYCLES || seconds < 1 || nmodels < 1 || nvariants < 1) {
		fprintf(stderr, "vm-storm: %s needs cycles (1 to %d), seconds and models, %s tools\n", path,
			MAX_CYCLES, tools_dir);
		return -1;
	}
	generator = seed;
	started = now();
	deadline = started + seconds;
	printf("vm: storm: seed %llu, %d cycles, at most %d s\n", seed, ncycles, seconds);
	return 0;
}

int main(int argc, char **argv)
{
	char path[PATH_MAX], text[4096];
	pid_t lines[8];
	int kmsg, alive, reported = 0;
	FILE *boot_log, *record;
	sigset_t chld;

	if (argc != 4) {
		fprintf(stderr, "usage: vm-storm INPUT TOOLS RESULTS\n");
		return 2;
	}
	tools_dir = argv[2];
	if (kmsg_open(argv[3], &kmsg, &boot_log) != 0)
		return 1;
	storm = mmap(NULL, sizeof *storm, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (storm == MAP_FAILED) {
		perror("vm-storm: the shared records");
		return 1;
	}
	if (configure(argv[1]) != 0)
		return 1;
	plan();
	printf("vm: storm: %d lines at once\n", nlines);
	fflush(stdout);

	/* Each line's process waits for its tracers with SIGCHLD blocked. */
	sigemptyset(&chld);
	sigaddset(&chld, SIGCHLD);
	sigprocmask(SIG_BLOCK, &chld, NULL);
	for (int l = 0; l < nlines; ++l)
		if ((lines[l] = fork()) == 0)
			run_line(l + 1);
	/*
	 * Bounded: a line whose detach or tool hangs in the kernel is left once
	 * no cycle could still be running (the longest takes two tool limits),
	 * counted from the time limit, from the last cycle's start, or from the
	 * last time a cycle ended.
	 */
	const double longest = 2 * TOOL_LIMIT_S + 10;
	double give_up = deadline + longest, progress = now();
	do {
		kmsg_copy(kmsg, boot_log, NULL);
		pause_ms(50);
		alive = reap_ended(lines, nlines);
		const int done = cycles_done();
		if (done != reported)
			progress = now();
		if (__atomic_load_n(&storm->next, __ATOMIC_SEQ_CST) >= ncycles && now() + longest < give_up)
			give_up = now() + longest;
		if (done / 50 > reported / 50 || (!alive && done != reported)) {
			printf("vm: storm: %d of %d cycles, %.0f s\n", done, ncycles, now() - started);
			fflush(stdout);
		}
		reported = done;
	} while (alive && now() < give_up && now() < progress + longest + 10);
	const double elapsed = now() - started;

	/* Every line detached (unless one hangs): what the kernel was left with. */
	dongles_held_after(5);
	dongles(text, sizeof text);
	put(argv[3], "dongles", text);
	stuck_tasks(argv[3]);
	rmmod_port(argv[3]);

	snprintf(path, sizeof path, "%s/storm", argv[3]);
	if (!(record = fopen(path, "w"))) {
		perror(path);
		return 1;
	}
	text[0] = '\0';
	for (int v = 0; v < nvariants; ++v)
		snprintf(text + strlen(text), sizeof text - strlen(text), "%s%s", v ? "," : "", variants[v]);
	int ran = 0;
	for (int c = 0; c < ncycles; ++c)
		ran += storm->cycles[c].started_on > 0;
	fprintf(record, "storm seed=%llu cycles=%d lines=%d models=%d variants=%s ran=%d done=%d elapsed=%.1f lines_left=%d\n",
		seed, ncycles, nlines, nmodels, text, ran, cycles_done(), elapsed, alive);
	for (int c = 0; c < ncycles; ++c)
		if (storm->cycles[c].started_on > 0)
			print_record(record, c);
	if (fclose(record) != 0) {
		perror(path);
		return 1;
	}
	printf("vm: storm: %d of %d cycles ran in %.0f s%s\n", ran, ncycles, elapsed,
	       alive ? ", some lines never finished" : "");
	kmsg_copy(kmsg, boot_log, NULL);
	fclose(boot_log);
	return 0;
}
