#!/usr/bin/env python3
"""scripts/check_architecture on ARCHITECTURE.md as it stands (it must pass) and on copies of it
with one statement made false each (each must fail, naming that statement)."""

import importlib.machinery
import os
import subprocess
import sys
import tempfile
import types

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(ROOT, 'scripts', 'check_architecture')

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
    ('a thread exemption, left out', '`base/net/testing/`, ', '',
     'base/net/testing/answer_server.cpp starts a thread'),
    ('a row of the map, dropped', '| `brazzik/brazzutil/` | the reader of a downloaded object\'s stream |\n', '',
     'the map has no row for brazzik/brazzutil/'),
    ('the base order, turned', '| `base/fmt` |', '| `base/fmtx` |',
     'the base/ table has no row for the module base/fmt'),
    ('a list with no end', '<!-- list tsan-tests -->', '<!-- list tsan-tests --> <!-- list groups -->',
     'no <!-- end -->'),
    ('a name of a header', '`RunAll`, the one entry', '`RunAll`, `Spawn`, the one entry',
     '`Spawn` is not in base/workers/limiter.h'),
    ('a name before its header', '`Platform` (`cli/internal/platform.h`)',
     '`Plattform` (`cli/internal/platform.h`)', '`Plattform` is not in cli/internal/platform.h'),
    ('a text in a file', '`commands.push_back(tag::NewCmd(platform))`',
     '`commands.push_back(tag::NewCommand(platform))`',
     'cli/internal/root.cpp holds no `commands.push_back(tag::NewCommand(platform))`'),
    ('a text with a placeholder', '`add_library(cli_internal_auth auth.cpp …)`',
     '`add_library(cli_internal_<group> auth.cpp …)`', None),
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


def main():
    with open(os.path.join(ROOT, 'ARCHITECTURE.md'), encoding='utf-8') as f:
        doc = f.read()
    failed = 0
    # The script itself, as scripts/check runs it.
    r = subprocess.run([CHECK], capture_output=True, text=True)
    if r.returncode != 0:
        print('ARCHITECTURE.md as it stands fails:\n' + r.stdout + r.stderr)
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
    print(f'{len(CASES) + 1 - failed} of {len(CASES) + 1} passed')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
