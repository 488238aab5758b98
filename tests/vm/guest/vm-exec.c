/*
 * Guest-side helper of the VM legs (built static for the guest by
 * tests/vm/run-rows).
 *
 *   vm-exec rows ROWS TOOLS RESULTS
 *       for every row ROWS/ROW and every tool TOOLS/VARIANT/quorvel: sets up
 *       the row's kernel state (the module unloaded, or loaded with exactly
 *       the interfaces in ROW/ifaces, each with its type unset), runs the
 *       tool as "quorvel" with the exact argument bytes of ROW/args/NNN and
 *       an environment of LC_ALL=C and the exact entries ROW/env/NNN only
 *       (none of the guest's), stdin from /dev/null, as user 65534 when
 *       ROW/unprivileged exists, and writes RESULTS/VARIANT/ROW/out, err,
 *       status (exit status, or 128 + signal), environ (the environment the
 *       kernel gave the tool's image, as /proc/PID/environ shows it at the
 *       exec), before and after (name=type of each of the module's
 *       interfaces) and log (the kernel's lines).
 *       One process does it all: under emulation every process costs.
 *   vm-exec probe
 *       checks the test module's answers to what the tool never sends: other
 *       socket types and protocols, bad pointers, other private requests,
 *       types out of range, bad names for its knobs. Prints one line per
 *       failed check and exits 1 if any failed.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <net/if.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/sockios.h>

static char *slurp(const char *path)
{
	int fd = open(path, O_RDONLY);
	struct stat st;
	char *bytes;
	ssize_t n;

	if (fd < 0)
		return NULL;
	if (fstat(fd, &st) != 0 || !(bytes = malloc((size_t)st.st_size + 1))) {
		close(fd);
		return NULL;
	}
	n = read(fd, bytes, (size_t)st.st_size); /* files of the initramfs: one read */
	close(fd);
	if (n != st.st_size)
		return free(bytes), NULL;
	bytes[n] = '\0';
	return bytes;
}

static int put(const char *dir, const char *name, const char *text)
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

#define MODULE_DIR "/sys/module/irdatest"
#define KNOB MODULE_DIR "/parameters/"

static int write_knob(const char *name, const char *value)
{
	int fd = open(name, O_WRONLY), result;

	if (fd < 0)
		return -1;
	result = write(fd, value, strlen(value)) < 0 ? -1 : 0;
	const int saved = errno;
	close(fd);
	errno = saved;
	return result;
}

struct iface {
	char name[IFNAMSIZ];
	int type;
};

static int by_name(const void *a, const void *b)
{
	return strcmp(((const struct iface *)a)->name, ((const struct iface *)b)->name);
}

/* The module's interfaces (those with a dongle_type), sorted by name. */
static int list_ifaces(struct iface *list, int max)
{
	DIR *dir = opendir("/sys/class/net");
	struct dirent *entry;
	int count = 0;

	if (!dir)
		return 0;
	while ((entry = readdir(dir)) && count < max) {
		char path[PATH_MAX], *text;

		snprintf(path, sizeof path, "/sys/class/net/%s/dongle_type", entry->d_name);
		int fd = open(path, O_RDONLY);
		if (fd < 0)
			continue;
		char buf[32] = "";
		ssize_t n = read(fd, buf, sizeof buf - 1);
		close(fd);
		buf[n > 0 ? n : 0] = '\0';
		snprintf(list[count].name, IFNAMSIZ, "%s", entry->d_name);
		list[count].type = (int)strtol(buf, &text, 10);
		++count;
	}
	closedir(dir);
	qsort(list, (size_t)count, sizeof *list, by_name);
	return count;
}

static int put_types(const char *dir, const char *name)
{
	struct iface list[64];
	char text[64 * 32] = "";
	int count = list_ifaces(list, 64);

	for (int i = 0; i < count; ++i)
		snprintf(text + strlen(text), sizeof text - strlen(text), "%s=%d\n", list[i].name, list[i].type);
	return put(dir, name, text);
}

static int module_loaded(void)
{
	return access(MODULE_DIR, F_OK) == 0;
}

static int load_module(void)
{
	int fd = open("/irdatest.ko", O_RDONLY | O_CLOEXEC), result;

	if (fd < 0)
		return -1;
	result = (int)syscall(SYS_finit_module, fd, "ifaces=", 0);
	close(fd);
	return result;
}

/* The row's state, touching only what differs from the last row's. */
static int prepare(const char *rowdir)
{
	char path[PATH_MAX], *wanted, *name, *cursor;
	struct iface list[64];
	int count;

	snprintf(path, sizeof path, "%s/ifaces", rowdir);
	wanted = slurp(path);
	if (!wanted) {
		if (module_loaded() && syscall(SYS_delete_module, "irdatest", O_NONBLOCK) != 0) {
			perror("vm-exec: unloading the module");
			return -1;
		}
		return 0;
	}
	wanted[strcspn(wanted, "\n")] = '\0';
	if (!module_loaded() && load_module() != 0) {
		perror("vm-exec: loading the module");
		return -1;
	}
	count = list_ifaces(list, 64);
	for (int i = 0; i < count; ++i) {
		int keep = 0;
		char *copy = strdup(wanted);

		for (cursor = copy; (name = strsep(&cursor, ","));)
			keep |= strcmp(name, list[i].name) == 0;
		free(copy);
		if ((!keep || list[i].type != -1) && write_knob(KNOB "remove", list[i].name) != 0) {
			perror(list[i].name);
			return -1;
		}
	}
	count = list_ifaces(list, 64);
	for (cursor = wanted; (name = strsep(&cursor, ","));) {
		int present = 0;

		for (int i = 0; i < count; ++i)
			present |= strcmp(name, list[i].name) == 0;
		if (*name && !present && write_knob(KNOB "add", name) != 0) {
			perror(name);
			return -1;
		}
	}
	free(wanted);
	return 0;
}

/* The kernel's lines since the last call, without level and time stamp. */
static int put_log(const char *dir)
{
	static char raw[1 << 16], text[1 << 16];
	int n = klogctl(4 /* read and clear */, raw, sizeof raw - 1);
	size_t used = 0;

	raw[n > 0 ? n : 0] = '\0';
	for (char *line = raw, *end; *line; line = end) {
		end = strchr(line, '\n');
		end = end ? end + 1 : line + strlen(line);
		if (*line == '<' && strchr(line, '>') && strchr(line, '>') < end)
			line = strchr(line, '>') + 1;
		if (*line == '[' && strstr(line, "] ") && strstr(line, "] ") < end)
			line = strstr(line, "] ") + 2;
		if (used + (size_t)(end - line) < sizeof text) {
			memcpy(text + used, line, (size_t)(end - line));
			used += (size_t)(end - line);
		}
	}
	text[used] = '\0';
	return put(dir, "log", text);
}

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
		if (n < 0)
			perror(path);
		else
			fprintf(stderr, "vm-exec: %s: longer than %zu bytes\n", path, sizeof bytes);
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

static int run(const char *rowdir, const char *tool, const char *outdir)
{
	char *argv[64] = { "quorvel" };
	char *envp[64] = { "LC_ALL=C" };
	char path[PATH_MAX], text[32];
	int argc, envc, status, out, err, in;
	pid_t pid;

	if ((argc = slurp_list(rowdir, "args", argv, 1, 64)) < 0 ||
	    (envc = slurp_list(rowdir, "env", envp, 1, 64)) < 0)
		return 1;
	snprintf(path, sizeof path, "%s/unprivileged", rowdir);
	const int unprivileged = access(path, F_OK) == 0;

	snprintf(path, sizeof path, "%s/out", outdir);
	out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	snprintf(path, sizeof path, "%s/err", outdir);
	err = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	in = open("/dev/null", O_RDONLY);
	if (out < 0 || err < 0 || in < 0) {
		perror("vm-exec: open");
		return 1;
	}
	pid = fork();
	if (pid < 0) {
		perror("vm-exec: fork");
		return 1;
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
	for (int i = 1; i < argc; ++i)
		free(argv[i]);
	for (int i = 1; i < envc; ++i)
		free(envp[i]);
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			return 1;
	if (WIFSTOPPED(status)) {
		const int unread = put_environ(outdir, pid);

		if (ptrace(PTRACE_DETACH, pid, NULL, NULL) != 0) {
			perror("vm-exec: ptrace");
			kill(pid, SIGKILL);
		}
		while (waitpid(pid, &status, 0) < 0)
			if (errno != EINTR)
				return 1;
		if (unread)
			return 1;
	} else if (put(outdir, "environ", "") != 0) { /* it never got to the exec */
		return 1;
	}
	snprintf(text, sizeof text, "%d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
	return put(outdir, "status", text) != 0;
}

static int visible(const struct dirent *e)
{
	return e->d_name[0] != '.';
}

static int names(const char *dir, struct dirent ***list)
{
	return scandir(dir, list, visible, alphasort);
}

static int rows(const char *rowsdir, const char *toolsdir, const char *resultsdir)
{
	struct dirent **variants, **rowlist;
	int nvariants = names(toolsdir, &variants), nrows = names(rowsdir, &rowlist), runs = 0;
	char rowdir[PATH_MAX], tool[PATH_MAX], outdir[PATH_MAX];

	if (nvariants <= 0 || nrows <= 0) {
		fprintf(stderr, "vm-exec: no tools or no rows\n");
		return 1;
	}
	for (int v = 0; v < nvariants; ++v) {
		snprintf(outdir, sizeof outdir, "%s/%s", resultsdir, variants[v]->d_name);
		mkdir(outdir, 0755);
	}
	/* Each row with every tool in turn: the module is loaded and unloaded once a row at most. */
	for (int r = 0; r < nrows; ++r) {
		snprintf(rowdir, sizeof rowdir, "%s/%s", rowsdir, rowlist[r]->d_name);
		for (int v = 0; v < nvariants; ++v) {
			snprintf(tool, sizeof tool, "%s/%s/quorvel", toolsdir, variants[v]->d_name);
			snprintf(outdir, sizeof outdir, "%s/%s/%s", resultsdir, variants[v]->d_name, rowlist[r]->d_name);
			mkdir(outdir, 0755);
			if (prepare(rowdir) != 0 || put_types(outdir, "before") != 0)
				return 1;
			klogctl(5 /* clear */, NULL, 0);
			if (run(rowdir, tool, outdir) != 0 || put_log(outdir) != 0 || put_types(outdir, "after") != 0)
				return 1;
			++runs;
		}
		if ((r + 1) % 15 == 0 || r + 1 == nrows) {
			printf("vm: %d of %d rows run\n", r + 1, nrows);
			fflush(stdout);
		}
	}
	printf("vm: %d runs\n", runs);
	return 0;
}

static int failures;

static void expect(const char *what, int result, int expected_errno)
{
	const int got = result < 0 ? errno : 0;

	if (got != expected_errno) {
		printf("probe: %s: got %s, want %s\n", what, got ? strerror(got) : "success",
		       expected_errno ? strerror(expected_errno) : "success");
		++failures;
	}
}

static int knob(const char *name, const char *value)
{
	char path[128];

	snprintf(path, sizeof path, KNOB "%s", name);
	return write_knob(path, value);
}

static int request(int fd, unsigned long cmd, const char *name, int type, void *data)
{
	struct ifreq ifr;

	memset(&ifr, 0, sizeof ifr);
	strncpy(ifr.ifr_name, name, sizeof ifr.ifr_name);
	memcpy(&ifr.ifr_ifru, &type, sizeof type);
	if (data)
		memcpy((char *)&ifr.ifr_ifru + sizeof type, &data, sizeof data);
	return ioctl(fd, cmd, &ifr);
}

static int probe(void)
{
	int fd;

	expect("socket(23, SOCK_DGRAM, 0)", socket(23, SOCK_DGRAM, 0), ESOCKTNOSUPPORT);
	expect("socket(23, SOCK_SEQPACKET, 0)", socket(23, SOCK_SEQPACKET, 0), ESOCKTNOSUPPORT);
	expect("socket(23, SOCK_STREAM, 1)", socket(23, SOCK_STREAM, 1), EPROTONOSUPPORT);
	fd = socket(23, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	expect("socket(23, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)", fd, 0);
	if (fd < 0)
		return 1;

	/* The request record itself unreadable, or the type beside a bad pointer. */
	expect("request at a bad address", ioctl(fd, SIOCDEVPRIVATE, (void *)16), EFAULT);
	expect("request at NULL", ioctl(fd, SIOCDEVPRIVATE, NULL), EFAULT);
	expect("type 2 beside a bad pointer", request(fd, SIOCDEVPRIVATE, "irda0", 2, (void *)16), 0);
	expect("type 12", request(fd, SIOCDEVPRIVATE, "irda0", 12, NULL), EINVAL);
	expect("type INT_MIN", request(fd, SIOCDEVPRIVATE, "irda0", INT_MIN, NULL), EINVAL);
	expect("type INT_MAX", request(fd, SIOCDEVPRIVATE, "irda0", INT_MAX, NULL), EINVAL);
	expect("private request 1", request(fd, SIOCDEVPRIVATE + 1, "irda0", 1, NULL), EOPNOTSUPP);
	expect("private request 15", request(fd, SIOCDEVPRIVATE + 15, "irda0", 1, NULL), EOPNOTSUPP);
	expect("type 1 on lo", request(fd, SIOCDEVPRIVATE, "lo", 1, NULL), EOPNOTSUPP);
	expect("unknown interface", request(fd, SIOCDEVPRIVATE, "nosuch0", 1, NULL), ENODEV);
	expect("write on the socket", write(fd, "x", 1) < 0 ? -1 : 0, EOPNOTSUPP);

	expect("add an empty name", knob("add", "\n"), EINVAL);
	expect("add a name of 16 bytes", knob("add", "abcdefghijklmnop"), EINVAL);
	expect("add a pattern", knob("add", "irda%d"), EINVAL);
	expect("add a name with a slash", knob("add", "ir/da"), EINVAL);
	expect("add an existing name", knob("add", "irda0"), EEXIST);
	expect("add lo", knob("add", "lo"), EEXIST);
	expect("remove lo", knob("remove", "lo"), EINVAL);
	expect("remove an unknown name", knob("remove", "nosuch0"), ENODEV);
	expect("add irda7", knob("add", "irda7\n"), 0);
	expect("type 3 on irda7", request(fd, SIOCDEVPRIVATE, "irda7", 3, NULL), 0);
	expect("remove irda7", knob("remove", "irda7"), 0);
	expect("type 3 on irda7 once removed", request(fd, SIOCDEVPRIVATE, "irda7", 3, NULL), ENODEV);
	close(fd);
	if (!failures)
		printf("probe: ok\n");
	return failures != 0;
}

int main(int argc, char **argv)
{
	if (argc == 5 && strcmp(argv[1], "rows") == 0)
		return rows(argv[2], argv[3], argv[4]);
	if (argc == 2 && strcmp(argv[1], "probe") == 0)
		return probe();
	fprintf(stderr, "usage: vm-exec rows ROWS TOOLS RESULTS | vm-exec probe\n");
	return 2;
}
