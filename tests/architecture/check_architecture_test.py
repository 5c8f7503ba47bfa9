#!/usr/bin/env python3
"""scripts/check_architecture on ARCHITECTURE.md as it stands (it must pass) and on copies of it
with one statement made false each (each must fail, naming that statement); scripts/check_calls
on the tree (it must pass) and on sources that make a call outside the files its rule allows
(each must be found, by that rule) or only seem to (none must be)."""

import importlib.machinery
import os
import subprocess
import sys
import tempfile
import types

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(ROOT, 'scripts', 'check_architecture')
CHECK_CALLS = os.path.join(ROOT, 'scripts', 'check_calls')

# (what is made false, the text replaced, its replacement, what the failure must say)
CASES = [
    ('a path', '`cli/internal/hiding/`', '`cli/internal/hidden/`',
     '`cli/internal/hidden/` names no file or folder'),
    ('a path with a placeholder', '`fuzz/corpus/<target>/`', '`fuzz/corpora/<target>/`',
     '`fuzz/corpora/<target>/` names no file or folder'),
    ('a file named beside its folder', '(`util.h`, ', '(`utils.h`, ',
     '`utils.h` names no file or folder'),
    ('a header that includes generated code, left out', ' `api/verdict.h`,', '',
     'the list "generated-headers" lacks `api/verdict.h`'),
    ('a header that includes none, added', '`api/identifier_helpers.h`, ',
     '`api/identifier_helpers.h`, `base/io/streams.h`, ',
     'the list "generated-headers" gives `base/io/streams.h`'),
    ('a namespace exception, left out', '- `formats/brick/proto/startup.h` is `vexlo::formats::brick`.\n', '',
     'the list "namespace-exceptions" lacks `formats/brick/proto/startup.h`'),
    ('a TSan test, left out', '`base_vfs_test`,', '',
     'the list "tsan-tests" lacks `base_vfs_test`'),
    ('a folder of the top list, left out', '`third_party`, ', '',
     'the list "top-subdirs" lacks `third_party`'),
    ('a target-name exception, left out', '`vexlo_fmt` and ', '',
     'the list "target-exceptions" lacks `vexlo_fmt`'),
    ('a target-name exception that follows the rules', '`schema_names_test`',
     '`schema_names_test`, `base_errors`', 'the list "target-exceptions" gives `base_errors`'),
    ('a group, added', '`query`, `tag`,', '`query`, `tags`, `tag`,',
     'the list "groups" gives `tags`'),
    ('a fuzz target, left out', '`proxy`, ', '', 'the list "fuzz-targets" lacks `proxy`'),
    ('a signal, added', '`SIGQUIT` <!-- end -->', '`SIGQUIT`, `SIGUSR1` <!-- end -->',
     'the list "cleaned-signals" gives `SIGUSR1`'),
    ('a crash signal, left out', '`SIGBUS`, ', '',
     'the list "crash-signals" lacks `SIGBUS`'),
    ('a step of CI, left out', '`scripts/format --check`, ', '',
     'the list "ci-steps" lacks `scripts/format --check`'),
    ('a thread exemption, left out', '`base/net/testing/`,', '',
     'the list "thread-exempt" lacks `base/net/testing/`'),
    ('a thread exemption the rule does not allow', '`bench/`, `base/net/testing/`,',
     '`bench/`, `cli/`, `base/net/testing/`,', 'the list "thread-exempt" gives `cli/`'),
    ('a call only one file makes, with no rule', '`base/workers/failed_paths.h`,',
     '`base/workers/failed_paths.h`, which only `cli/internal/yara/upload.cpp` calls,',
     '"only `cli/internal/yara/upload.cpp` calls": no rule of scripts/check_calls holds it'),
    ('how a mechanism behaves, on the page', '`cli/internal/conn.h` (`Dial`)',
     '`cli/internal/conn.h` (`Dial`: every channel closed after its command)',
     'the parenthesis after `cli/internal/conn.h` says more than names'),
    ('a duration', '(`ReportWindow`, `ExitProcess`) for the interrupts',
     '(`ReportWindow`, `ExitProcess`) for five seconds at most, for the interrupts',
     '"five seconds": a number the tree cannot be checked against'),
    ('a status', 'in `cli/cmd/vexlo/main.cpp`. No other',
     'in `cli/cmd/vexlo/main.cpp`, and the run ends with status 1. No other',
     '"status 1": a number the tree cannot be checked against'),
    ('the order of the steps of CI, turned', '`scripts/format --check`, `scripts/check`,',
     '`scripts/check`, `scripts/format --check`,', 'the list "ci-steps" is not in the tree\'s order'),
    ('a namespace', '`vexlo::formats::brick`', '`vexlo::formats::bricks`',
     'declares anything in `vexlo::formats::bricks`'),
    ('a target name', '(`cli_internal_auth_test`, ', '(`cli_internal_auth_tests`, ',
     '`cli_internal_auth_tests` is no target of the tree'),
    ('a name the header has only in its comments and uses', '`base/workers/batch.h` (`RunBatch`,',
     '`base/workers/batch.h` (`Limiter`, `RunBatch`,',
     '`Limiter` is not declared in base/workers/batch.h'),
    ('a file name alone, not beside the folder named', '`base/vfs/fs.h`.\n',
     '`base/vfs/fs.h`; `base/file/` holds `limiter.h`.\n', '`limiter.h` names no file or folder'),
    ('the program of a command line', '`fuzz/run SECONDS [TARGET...]`',
     '`fuzz/runner SECONDS [TARGET...]`', '`fuzz/runner` names no file or folder'),
    ('a program name', '(`vexlo-fake-platform`, ', '(`vexlo-fake-platforms`, ',
     '`vexlo-fake-platforms` is no target of the tree'),
    ('a rule of scripts/check_calls, left out', '`process spawn`, ', '',
     'the list "call-rules" lacks `process spawn`'),
    ('a single command, called a group', '`config` and `onboard` <!-- end -->',
     '`config` <!-- end -->', 'the list "single-commands" lacks `onboard`'),
    ('a row of the map, dropped', '| `brazzik/brazzutil/` | the reader of a downloaded object\'s stream |\n', '',
     'the map has no row for brazzik/brazzutil/'),
    ('the base order, turned', '| `base/fmt` |', '| `base/fmtx` |',
     'the base/ table has no row for the module base/fmt'),
    ('a list with no end', '<!-- list tsan-tests -->', '<!-- list tsan-tests --> <!-- list groups -->',
     'no <!-- end -->'),
    ('a name of a header', '`RunAll`, the one entry', '`RunAll`, `Spawn`, the one entry',
     '`Spawn` is not declared in base/workers/limiter.h'),
    ('a name before its header', '`ExitProcess` (`base/file/interrupt_cleanup.h`)',
     '`ExitProcesses` (`base/file/interrupt_cleanup.h`)',
     '`ExitProcesses` is not declared in base/file/interrupt_cleanup.h'),
    ('a text in a file', '`commands.push_back(tag::NewCmd(platform))`',
     '`commands.push_back(tag::NewCommand(platform))`',
     'cli/internal/root.cpp holds no `commands.push_back(tag::NewCommand(platform))`'),
    ('a text with a placeholder', '`add_library(cli_internal_auth auth.cpp …)`',
     '`add_library(cli_internal_<group> auth.cpp …)`', None),
    ('a command table that grows', '`{…NewLogoutCmd…}`', '`{NewLoginCmd, …}`', None),
]

LIMITER = 'base/workers/limiter.h'

# (what, the file, its source, the rule that must find it: None for none)
CALL_CASES = [
    ('a path joined by hand', 'cli/internal/x.cpp',
     'std::string P(const std::string& d) { return d + "/auth_token"; }', 'path join'),
    ('a folder joined by hand', 'cli/internal/x.cpp',
     "std::string P(const std::string& d, std::string_view n) { return d + '/' + n; }",
     'path join'),
    ('a path joined by hand, in a comment', 'cli/internal/x.cpp',
     '// d + "/auth_token"\n/* dir + "/" + name */ int x;', None),
    ('a slash inside a text', 'cli/internal/x.cpp',
     'std::string S(const std::string& x) { return "a + \\"/\\" + b" + x; }', None),
    ('a URL', 'cli/internal/x.cpp',
     'std::string U(const std::string& h) { return "https://" + h; }', None),
    ('a path joined in its home', 'base/file/file.cpp', "void J(std::string& o) { o += '/'; }",
     None),
    ('a path joined by a test', 'tests/e2e/x_test.cpp',
     'std::string P(const std::string& d) { return d + "/f"; }', None),
    ('the environment changed', 'cli/internal/x.cpp', 'void F() { ::setenv("A", "b", 1); }',
     'environment change'),
    ('the environment changed by putenv', 'base/net/x.cpp', 'void F(char* e) { putenv(e); }',
     'environment change'),
    ('a write loop of its own', 'base/io/x.cpp',
     'void F(int fd) { while (::write(fd, "x", 1) < 0) {} }', 'write loop'),
    ('a write loop of its own, unqualified', 'cli/x.cpp',
     'void F(int fd, const char* p) { write(fd, p, 1); }', 'write loop'),
    ('a member called write', 'cli/x.cpp', 'void F(Out& o) { o.write(buf, 1); write(out); }',
     None),
    ('a limit raised', 'cli/internal/objects/x.cpp',
     'void F(const rlimit* l) { setrlimit(RLIMIT_NOFILE, l); }', 'resource limit'),
    ('a signal handler installed', 'base/log/x.cpp',
     'void F(struct sigaction* sa) { ::sigaction(SIGINT, sa, nullptr); }', 'signal disposition'),
    ('a signal ignored', 'cli/x.cpp', 'void F() { std::signal(SIGINT, SIG_IGN); }',
     'signal disposition'),
    ('a member called signal', 'cli/x.cpp', 'void F(Cv& c) { c.signal(); Foo::signal(1); }',
     None),
    ('a program run through a shell', 'cli/internal/x.cpp',
     'int F() { return std::system("ls"); }', 'process spawn'),
    ('a process forked', 'base/x.cpp', 'int F() { return ::fork(); }', 'process spawn'),
    ('a program read through a pipe', 'cli/x.cpp', 'FILE* F() { return popen("ls", "r"); }',
     'process spawn'),
    ('a thread started', 'cli/internal/x.cpp', 'void F() { std::thread t([] {}); t.join(); }',
     'thread start'),
    ('a thread started after using std::thread', 'cli/internal/x.cpp',
     'using std::thread;\nvoid F() { thread t([] {}); t.join(); }', 'thread start'),
    ('a task started', 'cli/x.cpp', 'void F() { auto f = std::async([] {}); }', 'thread start'),
    ('the number of processors', 'cli/x.cpp',
     'unsigned F() { return std::thread::hardware_concurrency(); }', None),
    ('a thread started by a test', 'base/x/y_test.cpp', 'void F() { std::thread t([] {}); }',
     None),
    ('a second entry into the limiter', LIMITER, ('  void RunAll(const Next& next);\n',
     '  void RunAll(const Next& next);\n  void RunEach(const std::function<void()>& task);\n'),
     'limiter entry'),
    ('a second entry into the limiter, beside it', LIMITER, ('}  // namespace vexlo::base::workers',
     'void RunEach(Limiter& limiter, const Limiter::Next& next);\n'
     '}  // namespace vexlo::base::workers'), 'limiter entry'),
    ('a private helper of the limiter', LIMITER, ('  void Want();\n',
     '  void Want();\n  void Push(const Next& next);\n'), None),
]



def load_checker():
    # The script has no .py suffix, so it is loaded by hand, as a module of its own name.
    loader = importlib.machinery.SourceFileLoader('check_architecture', CHECK)
    module = types.ModuleType(loader.name)
    module.__file__ = CHECK
    loader.exec_module(module)
    return module


CHECKER = load_checker()
TREE = CHECKER.Tree(ROOT)  # read once: every case changes only the document


class Result:
    def __init__(self, failures):
        self.returncode = 1 if failures else 0
        self.stdout = ''.join(f + '\n' for f in failures)
        self.stderr = ''


def run(doc_text):
    with tempfile.NamedTemporaryFile('w', suffix='.md', delete=False) as f:
        f.write(doc_text)
    try:
        return Result(CHECKER.check(f.name, TREE))
    finally:
        os.unlink(f.name)


def check_call_cases():
    """The failures of CALL_CASES, one line each."""
    failures = []
    for what, path, source, want in CALL_CASES:
        if isinstance(source, tuple):  # a change of the tree's own file
            with open(os.path.join(ROOT, path), encoding='utf-8') as f:
                text = f.read()
            if text.count(source[0]) != 1:
                failures.append(f'{what}: {path} holds `{source[0]}` {text.count(source[0])} '
                                'times, not once')
                continue
            source = text.replace(source[0], source[1])
        found = [rule.name for _, _, rule in CHECKER.CALLS.hits_in({path: source})]
        if found != ([want] if want else []):
            failures.append(f'{what}: expected {want or "no hit"}, got {found or "none"}')
    return failures


def main():
    with open(os.path.join(ROOT, 'ARCHITECTURE.md'), encoding='utf-8') as f:
        doc = f.read()
    failed = 0
    # The scripts themselves, as scripts/check runs them.
    for script in (CHECK, CHECK_CALLS):
        r = subprocess.run([script], capture_output=True, text=True)
        if r.returncode != 0:
            print(f'{os.path.basename(script)} on the tree as it stands fails:\n' + r.stdout +
                  r.stderr)
            failed += 1
    for what, old, new, want in CASES:
        if doc.count(old) != 1:
            print(f'{what}: the document holds `{old}` {doc.count(old)} times, not once')
            failed += 1
            continue
        r = run(doc.replace(old, new))
        if want is None:  # a true statement written another way: it still passes
            if r.returncode != 0:
                print(f'{what}: fails, but should pass:\n{r.stdout}')
                failed += 1
        elif r.returncode == 0 or want not in r.stdout:
            print(f'{what}: expected a failure with "{want}", got status {r.returncode}:\n'
                  f'{r.stdout}{r.stderr}')
            failed += 1
    call_failures = check_call_cases()
    for f in call_failures:
        print(f)
    failed += len(call_failures)
    total = len(CASES) + len(CALL_CASES) + 2
    print(f'{total - failed} of {total} passed')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
