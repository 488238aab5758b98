/*
 * The guest program of the patches' proof (mode updown; built static for
 * the guest by tests/vm/boot-guest, judged on the host by
 * tests/vm/prove-patches): up, down, tekram and then esi on irda0, with the
 * first tool; then tekram set with the interface up, and the bytes that
 * reach the line. This is the sequence that breaks the port without its
 * second patch, so it runs in a boot of its own, and a request that hangs
 * is reported, not waited for.
 *
 *   vm-updown INPUT TOOLS RESULTS     (INPUT: unused)
 *
 * RESULTS/updown: "key value" lines for the host to judge; each run's
 * output in RESULTS/updown.steps/N-MODEL/. RESULTS/kmsg gets the whole
 * boot's kernel log.
 */
#include <poll.h>

#include "vm-tool.h"

/* ---- the line's far end ---------------------------------------------------- */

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

/* ---- up, down, tekram --------------------------------------------------- */

/* The log since the mark (case_log) reports a fault (an oops: ARM says "Internal error") naming FUNCTION. */
static int kernel_fault_in(const char *function)
{
	return strstr(case_log, function) && (strstr(case_log, "Oops") || strstr(case_log, "Internal error") ||
					     strstr(case_log, "BUG:") || strstr(case_log, "end trace"));
}

/*
 * set_type in a child of its own, waited for at most MS ms: its status, or
 * -2 when it is still in the kernel.
 */
static int set_type_bounded(const char *iface, const char *model, int ms)
{
	pid_t pid = fork();

	if (pid == 0)
		_exit(set_type(iface, model) & 0xff);
	++step; /* as the child did: the next step's output goes to a folder of its own */
	for (const double until = now() + ms / 1000.0; now() < until; pause_ms(20)) {
		int status;
		if (waitpid(pid, &status, WNOHANG) == pid)
			return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}
	return -2; /* still in the kernel */
}

static int updown(const char *resultsdir)
{
	char got[IFNAMSIZ], hex[1024], text[8192] = "";
	int status;

	snprintf(steps_dir, sizeof steps_dir, "%s/updown.steps", resultsdir);
	mkdir(steps_dir, 0755);
	clear_case_log();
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
	if (argc != 4) {
		fprintf(stderr, "usage: vm-updown INPUT TOOLS RESULTS\n");
		return 2;
	}
	if (start_runs(argv[2], argv[3]) != 0)
		return 1;
	const int result = updown(argv[3]);
	end_runs();
	return result;
}
