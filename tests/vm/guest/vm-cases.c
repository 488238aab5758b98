/*
 * The guest program of the kernel suites' case table (mode cases; built static
 * for the guest by tests/vm/boot-guest, run by tests/vm/run-cases): gives
 * each exported case of the case table its kernel state with the IrDA port's
 * modules, runs every tool on it, and records what the kernel did; then
 * runs the sequences no single case can show. One process does the whole
 * boot's work: under emulation every process costs, and it reads the
 * kernel's log (/dev/kmsg) once, from the boot's first line to the last.
 *
 *   vm-cases INPUT TOOLS RESULTS
 *
 * For every case INPUT/CASE and every tool TOOLS/VARIANT/quorvel:
 *   gives the case its kernel state, runs the tool as "quorvel" with the
 *   exact argument bytes of CASE/args/NNN and an environment of LC_ALL=C and
 *   the exact entries CASE/env/NNN only, stdin from /dev/null, as user 65534
 *   when CASE/unprivileged exists, waits for the SIR worker when the tool
 *   exits with 0, and writes RESULTS/VARIANT/CASE/:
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
 *   Kernel state: CASE/ifaces absent = IrDA cannot be loaded (every module of
 *   the port unloaded, the modprobe helper refuses net-pf-23); an empty list
 *   = the port unloaded, loadable on demand, no interface; otherwise each
 *   named interface is a pty line with the N_IRDA discipline (irtty-sir names
 *   it irdaN; other names by renaming it while down), made afresh for the
 *   case and detached after it.
 * Then the sequences, with the first tool: two requests in a row, the line
 *   attached again, a driver's dongle given up for a type without one.
 *   Writes RESULTS/sequences/NAME: "ok" or "FAILED: why" first, then what
 *   was seen (tests/vm/check-sequences shows and judges them), and each
 *   step's output in RESULTS/sequences/NAME.steps/.
 * RESULTS/kmsg gets the whole boot's kernel log.
 */
#include <stdarg.h>

#include "vm-tool.h"

#define NO_IRDA "/run/no-irda" /* the modprobe helper refuses net-pf-23 while it exists */

/* ---- cases -------------------------------------------------------------- */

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
				fprintf(stderr, "vm-cases: unloading %s: %s\n", names[i], strerror(error));
				return -1;
			}
		}
	return 0;
}

/*
 * LIST[FIRST...] from the files DIR/000, DIR/001 ... of the case, each one
 * string of exact bytes; NULL-terminated. The count, or -1.
 */
static int slurp_list(const char *casedir, const char *dir, char **list, int first, int max)
{
	char path[PATH_MAX];
	int count = first;

	for (;; ++count) {
		if (count == max - 1) {
			fprintf(stderr, "vm-cases: too many entries in %s/%s\n", casedir, dir);
			return -1;
		}
		snprintf(path, sizeof path, "%s/%s/%03d", casedir, dir, count - first);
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

/* The case's kernel state, from nothing of the last case's. */
static int prepare(const char *casedir)
{
	char path[PATH_MAX], *wanted, *name, *cursor, got[IFNAMSIZ];

	detach_all();
	snprintf(path, sizeof path, "%s/ifaces", casedir);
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

static int run_case(const char *casedir, const char *tool, const char *outdir)
{
	char *argv[64] = { "quorvel" }, *envp[64] = { "LC_ALL=C" };
	char path[PATH_MAX], text[4096], *asked;
	int argc, envc, status;

	if ((argc = slurp_list(casedir, "args", argv, 1, 64)) < 0 ||
	    (envc = slurp_list(casedir, "env", envp, 1, 64)) < 0)
		return -1;
	snprintf(path, sizeof path, "%s/unprivileged", casedir);
	const int unprivileged = access(path, F_OK) == 0;

	if (prepare(casedir) != 0)
		return -1;
	ifaces(text, sizeof text);
	if (put(outdir, "before", text) != 0)
		return -1;
	clear_requests();
	clear_case_log();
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
		printf("vm: %s with %s: a dongle driver still held 5 s after the detach:\n%s", casedir, tool, text);
		fflush(stdout);
	}
	snprintf(text, sizeof text, "%d\n", release_wait_ms);
	if (put(outdir, "release-wait-ms", text) != 0)
		return free(asked), -1;
	snprintf(text, sizeof text, "%d\n", status);
	const int failed = put(outdir, "status", text) || put(outdir, "requests", asked) || put(outdir, "log", case_log);
	free(asked);
	return failed ? -1 : 0;
}

static int run_cases(const char *casesdir, const char *toolsdir, const char *resultsdir)
{
	struct dirent **variants, **caselist;
	int nvariants = scandir(toolsdir, &variants, visible, alphasort);
	int ncases = scandir(casesdir, &caselist, visible, alphasort), runs = 0;
	char casedir[PATH_MAX], tool[PATH_MAX], outdir[PATH_MAX];

	if (nvariants <= 0 || ncases <= 0) {
		fprintf(stderr, "vm-cases: no tools or no cases\n");
		return 1;
	}
	for (int v = 0; v < nvariants; ++v) {
		snprintf(outdir, sizeof outdir, "%s/%s", resultsdir, variants[v]->d_name);
		mkdir(outdir, 0755);
	}
	for (int r = 0; r < ncases; ++r) {
		snprintf(casedir, sizeof casedir, "%s/%s", casesdir, caselist[r]->d_name);
		for (int v = 0; v < nvariants; ++v) {
			snprintf(tool, sizeof tool, "%s/%s/quorvel", toolsdir, variants[v]->d_name);
			snprintf(outdir, sizeof outdir, "%s/%s/%s", resultsdir, variants[v]->d_name, caselist[r]->d_name);
			mkdir(outdir, 0755);
			if (run_case(casedir, tool, outdir) != 0) {
				fprintf(stderr, "vm-cases: case %s with %s could not be run\n", caselist[r]->d_name, tool);
				return 1;
			}
			++runs;
		}
		if ((r + 1) % 15 == 0 || r + 1 == ncases) {
			printf("vm: %d of %d cases run\n", r + 1, ncases);
			fflush(stdout);
		}
	}
	printf("vm: %d runs\n", runs);
	detach_all();
	return 0;
}

/* ---- sequences ---------------------------------------------------------- */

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
	clear_case_log();
	return 0;
}

static int end(const char *resultsdir, const char *name)
{
	char path[PATH_MAX], text[sizeof report + sizeof failure + 16];

	worker_barrier();
	detach_all();
	drain_kmsg();
	snprintf(text, sizeof text, "%s\n%s--- kernel log\n%s", failure[0] ? failure : "ok", report, case_log);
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
	check(!strstr(case_log, "error"), "the kernel logged an error");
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
	clear_case_log();
	clear_requests();
	second = set_type(got, "airport");
	wait_for_worker();
	dongles_held_after(5);
	check(first == 0 && second == 0, "statuses %d and %d, not 0 and 0", first, second);
	expect_refcnt("litelink_sir", 0);
	check(strstr(case_log, "sirdev_config_fsm - error: -19") != NULL, "no \"sirdev_config_fsm - error: -19\" in the log");
	end(resultsdir, "no_driver_gives_up_the_held_one");
	return 0;
}

int main(int argc, char **argv)
{
	if (argc != 4) {
		fprintf(stderr, "usage: vm-cases INPUT TOOLS RESULTS\n");
		return 2;
	}
	if (start_runs(argv[2], argv[3]) != 0)
		return 1;
	const int result = run_cases(argv[1], argv[2], argv[3]) || sequences(argv[3]);
	end_runs();
	return result;
}
