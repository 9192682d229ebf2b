// The checker an organiser would write in C++: streams and >> into an int.
#include <fstream>

int
main(int argc, char *argv[])
{
	if (argc < 5)
		return 2;
	std::ifstream out(argv[1]), ans(argv[3]);
	std::ofstream res(argv[4]);
	int a, b;
	res << ((ans >> a) && (out >> b) && a == b ? 5 : 0) << std::endl;
	return 0;
}
