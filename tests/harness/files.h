// Files as the checker writes and reads them: a line in its platform's
// text, a file's bytes, a directory of a test's own.

#ifndef CHECKER_TESTS_HARNESS_FILES_H
#define CHECKER_TESTS_HARNESS_FILES_H

#include "environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace harness
{

namespace fs = std::filesystem;

// A line as the checker's platform writes text: CHECKER_NEWLINE=crlf for
// one whose text files end lines with CR LF.
inline std::string
platform_line(const std::string &text)
{
	static const bool crlf = [] {
		const char *n = std::getenv("CHECKER_NEWLINE");
		if (n != nullptr && *n != '\0' && std::string(n) != "crlf" &&
		    std::string(n) != "lf")
			refuse_variable("CHECKER_NEWLINE", n, "not crlf or lf");
		return n != nullptr && std::string(n) == "crlf";
	}();
	return text + (crlf ? "\r\n" : "\n");
}

// A file's bytes; none where it cannot be read.
inline std::string
read_file(const std::string &file)
{
	std::ifstream f(file, std::ios::binary);
	return {std::istreambuf_iterator<char>(f), {}};
}

inline bool
write_file(const std::string &file, const std::string &bytes)
{
	std::ofstream f(file, std::ios::binary | std::ios::trunc);
	f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	return static_cast<bool>(f.flush());
}

// What a run left in a file, to compare with what it must leave: its
// bytes, or no_file where there is none.
constexpr char no_file[] = "(no file)";

inline std::string
left_in(const std::string &file)
{
	return fs::exists(file) ? read_file(file) : no_file;
}

// A fresh directory, removed with all it holds when the object goes.
class TempDir
{
public:
	TempDir()
	{
		std::string tmpl =
		    (fs::temp_directory_path() / "checker-test-XXXXXX")
		        .string();
		if (mkdtemp(tmpl.data()) == nullptr)
			throw std::runtime_error(std::string("mkdtemp: ") +
			                         std::strerror(errno));
		path_ = tmpl;
	}
	~TempDir()
	{
		std::error_code ec;
		fs::remove_all(path_, ec);
	}
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;

	const fs::path &path() const
	{
		return path_;
	}

private:
	fs::path path_;
};

} // namespace harness

#endif
