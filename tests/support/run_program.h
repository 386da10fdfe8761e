// Runs a program of the tree as a user runs it from a shell: in a process of
// its own (under the tree's emulator when it has one), with QV_MACHINE naming
// a machine description or unset, standard output and standard error in
// files that the result then holds.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace qvtest {

struct ProgramRun {
    pid_t pid = -1;
    int status = -1;  // as waitpid gives it; -1 when the program did not start
    std::string out;
    std::string err;
    bool exitedWith(int code) const {
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
    }
};

inline std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `words` (the program's path, then its arguments) with the test
// process's environment, QV_MACHINE set to `machineFile` or removed when it
// is empty, in the current folder `cwd` (the test's own when empty). Output
// goes to out.txt and err.txt in `dir`; with `oneFile` standard error goes
// to standard output's file (as "> file 2>&1" does) and `out` holds both.
inline ProgramRun runProgram(const char* emulator, std::vector<std::string> words, const std::string& dir,
                             const std::string& machineFile = "", bool oneFile = false,
                             const std::string& cwd = "") {
    ProgramRun r;
    const std::string outFile = dir + "/out.txt", errFile = dir + "/err.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (oneFile)
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    else
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env;
    for (char** pp = environ; *pp != nullptr; ++pp) {
        if (std::string(*pp).rfind("QV_MACHINE=", 0) != 0)
            env.emplace_back(*pp);
    }
    if (!machineFile.empty())
        env.push_back("QV_MACHINE=" + machineFile);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    if (emulator != nullptr && *emulator != '\0')
        words.insert(words.begin(), emulator);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    if (posix_spawn(&r.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0)
        ::waitpid(r.pid, &r.status, 0);
    posix_spawn_file_actions_destroy(&fa);
    r.out = fileText(outFile);
    if (!oneFile)
        r.err = fileText(errFile);
    return r;
}

}  // namespace qvtest
