// The least work a checker can do for a small answer, as a yardstick: raw
// system calls, one read per file, no streams, linked statically.  It is
// correct only for files whose number lies within their first 4 KiB.

#include <fcntl.h>
#include <unistd.h>

static bool
parse(const char *p, const char *end, long long &v)
{
	while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
		++p;
	bool neg = p < end && *p == '-';
	if (p < end && (*p == '-' || *p == '+'))
		++p;
	if (p == end || *p < '0' || *p > '9')
		return false;
	while (p < end && *p == '0')
		++p;
	v = 0;
	for (int n = 0; p < end && *p >= '0' && *p <= '9'; ++p)
		if (++n > 10)
			return false;
		else
			v = v * 10 + (*p - '0');
	v = neg ? -v : v;
	return v >= -2147483648LL && v <= 2147483647LL;
}

static bool
answer(const char *path, long long &v)
{
	static char buf[4096];
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return false;
	ssize_t n = read(fd, buf, sizeof buf);
	close(fd);
	return n > 0 && parse(buf, buf + n, v);
}

int
main(int argc, char *argv[])
{
	if (argc < 5)
		return 2;
	int out = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0666);
	long long want, got;
	bool ok = answer(argv[3], want) && answer(argv[1], got) && got == want;
	if (out >= 0) {
		(void)!write(out, ok ? "5\n" : "0\n", 2);
		close(out);
	}
	return 0;
}
