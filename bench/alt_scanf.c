/* The checker an organiser would write in C: fscanf with %d. */
#include <stdio.h>

int
main(int argc, char *argv[])
{
	FILE *out, *ans, *res;
	int a, b, ok = 0;

	if (argc < 5)
		return 2;
	out = fopen(argv[1], "r");
	ans = fopen(argv[3], "r");
	res = fopen(argv[4], "w");
	if (out && ans && fscanf(ans, "%d", &a) == 1 &&
	    fscanf(out, "%d", &b) == 1 && a == b)
		ok = 1;
	if (res)
		fprintf(res, "%d\n", ok ? 5 : 0);
	return 0;
}
