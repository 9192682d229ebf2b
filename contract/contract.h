// The contract's data as C++ reads it: every path of a run (paths.txt)
// and the system calls of a run (syscalls.txt).  The limits are
// contract/limits.h, which the build makes from limits.txt.  CONTRACT_DIR
// names this folder.

#ifndef CONTRACT_CONTRACT_H
#define CONTRACT_CONTRACT_H

#include <cctype>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace contract
{

// A path of a run, as paths.txt lists it: its name as GoogleTest
// names a test (verdict-5 as Verdict5), the arguments after the checker's
// name, with {d} for the run's directory, and the exit status it ends
// with.  The score the file gives is left out: no C++ test reads it.
struct RunPath {
	std::string name;
	std::vector<std::string> args;
	int status = 0;

	// The arguments of a run in the directory dir, each {d} standing
	// for it.
	std::vector<std::string> arguments_in(const std::string &dir) const
	{
		std::vector<std::string> out = args;
		for (std::string &a : out)
			for (std::size_t at = 0;
			     (at = a.find("{d}", at)) != std::string::npos;
			     at += dir.size())
				a.replace(at, 3, dir);
		return out;
	}
};

// The files of a run's directory and its paths, from paths.txt.
struct RunPaths {
	std::vector<std::pair<std::string, std::string>> files;
	std::vector<RunPath> paths;
};

// A name GoogleTest takes, which holds no '-': verdict-5 as Verdict5.
inline std::string
test_name(const std::string &words)
{
	std::string camel;
	bool up = true;
	for (char ch : words) {
		if (ch == '-') {
			up = true;
			continue;
		}
		camel += up ? static_cast<char>(
		                  std::toupper(static_cast<unsigned char>(ch)))
		            : ch;
		up = false;
	}
	return camel;
}

// A file's text as paths.txt writes it: \n for a line feed, any
// other byte as it stands.
inline std::string
unescape_text(const std::string &text)
{
	std::string out;
	for (std::size_t i = 0; i < text.size(); ++i) {
		if (text.compare(i, 2, "\\n") == 0) {
			out += '\n';
			++i;
		} else {
			out += text[i];
		}
	}
	return out;
}

inline const RunPaths &
run_paths()
{
	static const RunPaths r = [] {
		RunPaths t;
		std::ifstream in(CONTRACT_DIR "/paths.txt");
		for (std::string l; std::getline(in, l);) {
			std::istringstream words(l);
			std::string kind, name;
			words >> kind >> name;
			if (kind == "file") {
				std::string text;
				words >> text;
				t.files.push_back({name, unescape_text(text)});
			} else if (kind == "path") {
				RunPath p{test_name(name), {}, 0};
				std::string score;
				words >> p.status >> score;
				for (std::string a; words >> a;)
					p.args.push_back(a);
				t.paths.push_back(p);
			}
		}
		return t;
	}();
	return r;
}

// The lines of a list of system calls, as (name, kind); false where a
// line's kind is neither "needed" nor "refusable", with that name in bad.
inline bool
read_syscalls(std::istream &in,
              std::vector<std::pair<std::string, std::string>> &calls,
              std::string &bad)
{
	for (std::string line; std::getline(in, line);) {
		std::istringstream words(line);
		std::string name, kind;
		if (!(words >> name) || name[0] == '#')
			continue;
		if (!(words >> kind) ||
		    (kind != "needed" && kind != "refusable")) {
			bad = name;
			return false;
		}
		calls.emplace_back(name, kind);
	}
	return true;
}

} // namespace contract

#endif
