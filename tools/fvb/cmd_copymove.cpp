// fvb cp / mv: photos copied or moved into a folder through the browser's own engine, with its
// questions (asked at a terminal, or answered once for all by --answer) and the library in step.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "commands.h"
#include "core/file_functions.h"
#include "library/copy_move.h"
#include "library_session.h"

namespace fv::fvb {

namespace {

// Prints the usage for the command it was called as, cp or mv, and returns 2, the status these
// commands give for a bad command line.
int CopyMoveUsage(bool copy) {
    std::fprintf(stderr,
                 "usage: fvb %s [--answer yes|no|all|none|abort] FILE... DIR\n"
                 "  an existing file at DIR is replaced only on an answer: without --answer it is asked at a\n"
                 "  terminal and kept otherwise; yes/no answer each question, all/none every question, abort\n"
                 "  stops at the first\n",
                 copy ? "cp" : "mv");
    return 2;
}

// Maps an --answer word to its engine answer code; any other word returns false and leaves out as
// it was, so the caller shows the usage.
bool ParseAnswer(const std::string& s, int& out) {
    if (s == "yes") out = cmaYes;
    else if (s == "no") out = cmaNo;
    else if (s == "all") out = cmaYesToAll;
    else if (s == "none") out = cmaNoToAll;
    else if (s == "abort") out = cmaAbort;
    else return false;
    return true;
}

// Answers the copy-move engine's questions: with the fixed --answer when one was given, else by
// asking at a terminal.
class TTerminalHost : public TCopyMoveHost {
public:
    // An answer of -1 means no --answer was given, which is how CopyOrMove starts.
    explicit TTerminalHost(int answer) : FAnswer(answer) {}

    int AskOverwrite(const TCopyMoveConflict& c) override {
        return Answer(Format("%s exists; replace it with %s?", ShownName(c.ExistingPath).c_str(),
                             ShownName(c.SourcePath).c_str()));
    }
    int AskReadOnly(const TCopyMoveConflict& c) override {
        return Answer(Format("%s is read-only; replace it anyway?", ShownName(c.ExistingPath).c_str()));
    }
    // Only reports the groups of photos that would land under one name. Each line gives the
    // group's size, its name and the name KeepBothName makes with the number 2, as a sample of the
    // names the later ones get.
    void NameCollisions(const std::vector<std::vector<TCopyMoveItem*>>& groups) override {
        for (const auto& g : groups)
            std::fprintf(stderr, "fvb: %zu photos named %s: the later ones are kept beside the first as %s, ...\n",
                         g.size(), ShownName(g.front()->DestName).c_str(),
                         ShownName(KeepBothName(g.front()->DestName, 2)).c_str());
    }

private:
    // The fixed answer comes first. Without a terminal on standard input, the question is still
    // printed with "no", so a script can see what was kept. Otherwise it asks until the reply is
    // one it knows.
    int Answer(const std::string& question) {
        if (FAnswer >= 0) return FAnswer;
        if (!::isatty(STDIN_FILENO)) {
            std::fprintf(stderr, "fvb: %s no (not asked: no terminal and no --answer)\n", question.c_str());
            return cmaNo;
        }
        for (;;) {
            std::fprintf(stderr, "fvb: %s [y]es, [n]o, [a]ll, n[o]ne, a[b]ort: ", question.c_str());
            std::fflush(stderr);
            std::string line;
            // End of input gives up on the whole run instead of asking again forever.
            if (!std::getline(std::cin, line)) return cmaAbort;
            if (line == "y" || line == "yes") return cmaYes;
            // A bare Enter counts as "no", the answer that keeps the existing file.
            if (line == "n" || line == "no" || line.empty()) return cmaNo;
            if (line == "a" || line == "all") return cmaYesToAll;
            if (line == "o" || line == "none") return cmaNoToAll;
            if (line == "b" || line == "abort") return cmaAbort;
        }
    }

    int FAnswer;
};

// Makes a relative argument absolute against the current folder and drops trailing delimiters, so
// "a/" typed in "/tmp" should come out as "/tmp/a".
std::string FullPath(const std::string& path) {
    return ExcludeTrailingPathDelimiters(ExpandRelativePath(std::filesystem::current_path().string(), path));
}

// Options are read until "--". After it every argument is a name, even one starting with "-". The
// last name is the destination.
int CopyOrMove(const TArgs& args, bool copy) {
    int answer = -1;
    std::vector<std::string> names;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options && a == "--") options = false;
        else if (options && a == "--answer" && i + 1 < args.size()) {
            if (!ParseAnswer(args[++i], answer)) return CopyMoveUsage(copy);
        } else if (options && !a.empty() && a[0] == '-') return CopyMoveUsage(copy);
        else names.push_back(a);
    }
    // At least one source and the destination are needed.
    if (names.size() < 2) return CopyMoveUsage(copy);
    const std::string destArg = names.back();
    const std::string dest = FullPath(destArg);
    names.pop_back();
    // The destination is checked before the library is opened, so a mistyped folder ends the
    // command right away.
    if (!DirectoryExists(dest)) {
        std::fprintf(stderr, "fvb: %s is not a folder\n", ShownName(destArg).c_str());
        return 1;
    }

    // The library is opened first, so the copies and moves reach the library too. If it fails to
    // open, its own status is returned.
    TLibrarySession session;
    if (!session.Open()) return session.FailStatus;
    int status = 0;
    std::vector<std::string> files;
    for (const std::string& n : names) {
        const std::string full = FullPath(n);
        // A missing source is reported and skipped; the others are still copied or moved, and the
        // status becomes 1.
        if (!FileExists(full)) {
            std::fprintf(stderr, "fvb: %s: no such file\n", ShownName(n).c_str());
            status = 1;
            continue;
        }
        files.push_back(full);
    }
    TTerminalHost host(answer);
    TCopyMoveThread run({}, copy, dest, &host);
    run.AddFiles(files);
    run.Run();
    const TCopyMoveResult& r = run.Result();
    if (!run.SetupError().empty()) {
        std::fprintf(stderr, "fvb: %s\n", run.SetupError().c_str());
        status = 1;
    }
    // Done and DestPaths are read by the same index. Each finished photo is printed on standard
    // output under its new path, while every remark goes to standard error.
    for (size_t i = 0; i < r.Done.size(); ++i) std::printf("%s\n", ShownName(r.DestPaths[i]).c_str());
    for (const std::string& d : r.Declined) std::fprintf(stderr, "fvb: %s: kept where it is (not replaced)\n", ShownName(d).c_str());
    if (!r.Failed.empty()) {
        // The same notice the browser shows, in Japanese, followed by the files it concerns.
        std::fprintf(stderr, "%s\n", copy ? "コピーできなかったファイルがあります。" : "移動できなかったファイルがあります。");
        for (const std::string& f : r.Failed) std::fprintf(stderr, "  %s\n", TerminalText(ShownName(f)).c_str());
        status = 1;
    }
    if (r.Aborted) {
        std::fprintf(stderr, "fvb: stopped; the photos after it were left alone\n");
        status = 1;
    }
    // Closed with true, as scan does, where the result tells whether the library was saved; a
    // failure here makes the status 1.
    if (!session.Close(true)) status = 1;
    return status;
}

}  // namespace

int CmdCp(const TArgs& args) { return CopyOrMove(args, true); }
int CmdMv(const TArgs& args) { return CopyOrMove(args, false); }

}  // namespace fv::fvb
