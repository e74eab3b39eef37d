#!/usr/bin/env python3
"""Checks the guides against the tree: README.md and docs/*.md.

- Every command in a fenced block whose info string has the word `check`
  (```sh check) runs with bash, the block's lines in one shell with
  `set -e`, in a scratch folder that holds links to the repository's top
  folders and `build` pointing at the build folder; each block must exit
  with status 0.
- Every repository path the pages name in code (`sound/songs/gm/`,
  `app/frame.*`) or link to must exist; `build/...` paths are looked up in
  the build folder.

    check_docs.py --repo DIR --build DIR
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile

TOP = ("app", "platform", "render", "shaders", "game", "sound", "synth", "speech", "tools",
       "tests", "bench", "scripts", "fuzz", "libm", "cmake", "docs", "plugin", "web", ".ci")
# Folders that exist only after other commands ran, and placeholders.
SKIP_PREFIXES = ("build-", "dist/", "out/")
PLACEHOLDER = re.compile(r"(^|/)[A-Z][A-Z0-9_]{1,}(/|\.|$)")


def pages(repo):
    return [os.path.join(repo, "README.md")] + sorted(glob.glob(os.path.join(repo, "docs", "*.md")))


def check_blocks(page, text):
    """Yields (line number, [command lines]) of the blocks marked check."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^```(.*)$", lines[i])
        if m and "check" in m.group(1).split():
            start = i + 1
            j = start
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            yield start, lines[start:j]
            i = j + 1
        elif m:
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            i = j + 1
        else:
            i += 1


def code_spans(text):
    """Inline code spans and the code of indented or fenced blocks."""
    spans = re.findall(r"`([^`\n]+)`", text)
    in_fence = False
    for line in text.split("\n"):
        if line.startswith("```"):
            in_fence = not in_fence
            continue
        if in_fence or line.startswith("    "):
            spans.append(line)
    return spans


def path_tokens(span):
    for token in re.split(r"[\s=(),;'\"<>|]+", span):
        token = token.rstrip(".,:;")
        token = re.sub(r":\d+(-\d+)?$", "", token)  # file:LINE
        if not token or "://" in token or token.startswith(SKIP_PREFIXES):
            continue
        head = token.split("/")[0]
        if head in TOP and "/" in token:
            yield token
        elif head == "build" and "/" in token:
            yield token


def exists(repo, build, token):
    if PLACEHOLDER.search(token) or "..." in token or "…" in token:
        return True
    base, rel = (build, token[len("build/"):]) if token.startswith("build/") else (repo, token)
    path = os.path.join(base, rel)
    return bool(glob.glob(path)) or os.path.exists(path)


def link_targets(text):
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if "://" in target or target.startswith("#"):
            continue
        yield target.split("#")[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repo", required=True)
    ap.add_argument("--build", required=True)
    args = ap.parse_args()
    repo, build = os.path.abspath(args.repo), os.path.abspath(args.build)
    failures = []
    blocks_run = paths_checked = 0
    with tempfile.TemporaryDirectory(prefix="kolvane-docs-") as scratch:
        for entry in os.listdir(repo):
            if entry not in ("build",) and not entry.startswith("."):
                os.symlink(os.path.join(repo, entry), os.path.join(scratch, entry))
        os.symlink(build, os.path.join(scratch, "build"))
        env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", KOLVANE_NO_DIALOGS="1")
        for page in pages(repo):
            name = os.path.relpath(page, repo)
            text = open(page, encoding="utf-8").read()
            for line, commands in check_blocks(page, text):
                script = "set -e\n" + "\n".join(commands) + "\n"
                result = subprocess.run(["bash", "-c", script], cwd=scratch, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                blocks_run += 1
                if result.returncode != 0:
                    failures.append(f"{name}:{line}: the block exits with {result.returncode}:\n"
                                    + result.stdout[-2000:])
            for span in code_spans(text):
                for token in path_tokens(span):
                    paths_checked += 1
                    if not exists(repo, build, token):
                        failures.append(f"{name}: `{token}` does not exist")
            for target in link_targets(text):
                if not os.path.exists(os.path.normpath(os.path.join(os.path.dirname(page), target))):
                    failures.append(f"{name}: the link {target} leads nowhere")
    for f in failures:
        print(f)
    print(f"check_docs: {len(pages(repo))} pages, {blocks_run} command blocks, {paths_checked} paths, "
          f"{len(failures)} problems")
    return 1 if failures or blocks_run == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
