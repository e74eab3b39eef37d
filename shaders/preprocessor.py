#!/usr/bin/env python3
"""Shader preprocessor: expands #include "file" lines of a GLSL source.

    python3 shaders/preprocessor.py SOURCE [-o OUTPUT] [--depfile DEPFILE]

Writes the expanded text to OUTPUT, by default SOURCE.pr beside the source.
An include is resolved relative to the folder of the file that names it and
may itself include further files; a line of the form

    #include "name"   (optionally followed by a // comment)

is replaced by the named file's expanded text, everywhere in the file (also
inside #if blocks: this is no full C preprocessor). Around an included text
#line directives keep the driver's log pointing at the right lines: the
included file's lines count from 1 under source string number k (the k-th
file included, in order of first appearance), and the including file's
numbering - including any #line it sets itself - resumes after it. A source
without includes is written unchanged, byte for byte.

The build embeds this script's output, and the game's run-time rebuild
(Ctrl+S) reads the .pr file it writes, so both see the same text.

On any error (unreadable source, missing include, include cycle, an include
in angle brackets) it names the file and line on stderr, writes nothing and
exits with status 1; an existing output file is left as it was.

With --depfile it also writes a Makefile-style dependency file listing the
source and every included file, for the build.

With --gles the expanded text is turned into GLSL ES 3.00 for WebGL2 (the
web build embeds that form; the desktop build never asks for it), by four
mechanical edits that keep every other byte and every line number:
  1. the #version line becomes "#version 300 es" followed by the default
     precisions "precision highp float;" and "precision highp int;" and a
     "#line 2 0" that numbers the next line as the original did;
  2. "layout(location = N)" is dropped from uniform declarations (the
     renderer looks the uniforms up by name);
  3. "binding = N" is dropped from layout qualifiers of uniform blocks (the
     renderer sets the binding points with glUniformBlockBinding), and a
     qualifier left with "std140" alone keeps it;
  4. a redeclared "out gl_PerVertex { ... };" block, which separable
     programs need and GLSL ES does not know, becomes blank lines.
"""

import argparse
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(.*?)[ \t]*(//.*)?\r?\n?$')
QUOTED = re.compile(r'^"([^"]+)"$')
LINE = re.compile(r'^[ \t]*#[ \t]*line[ \t]+(\d+)(?:[ \t]+(\d+))?')


class PreprocessError(Exception):
    pass


class Expander:
    def __init__(self):
        self.string_numbers = {}  # resolved path -> source string number
        self.files = []           # every file read, in order

    def read(self, path, where):
        try:
            # latin-1 passes every byte through; newline='' keeps line ends.
            with open(path, encoding='latin-1', newline='') as f:
                return f.read()
        except OSError as e:
            raise PreprocessError(f'{where}cannot read {path}: {e.strerror}') from None

    def expand(self, path, string_number, stack, where=''):
        real = os.path.realpath(path)
        if real in stack:
            chain = ' -> '.join(stack[stack.index(real):] + [real])
            raise PreprocessError(f'{where}include cycle: {chain}')
        text = self.read(path, where)
        self.files.append(path)
        stack = stack + [real]

        out = []
        number = 1  # the number the driver gives the current line
        for index, line in enumerate(text.splitlines(keepends=True), start=1):
            m = INCLUDE.match(line)
            if m is None:
                out.append(line)
                number += 1
                d = LINE.match(line)
                if d is not None:
                    number = int(d.group(1))
                    if d.group(2) is not None:
                        string_number = int(d.group(2))
                continue
            here = f'{path}:{index}: '
            q = QUOTED.match(m.group(1))
            if q is None:
                raise PreprocessError(f'{here}only #include "file" is supported, got: {line.strip()}')
            name = q.group(1)
            target = os.path.join(os.path.dirname(path), name)
            if not os.path.isfile(target):
                raise PreprocessError(f'{here}included file "{name}" not found (looked for {target})')
            real_target = os.path.realpath(target)
            if real_target not in self.string_numbers:
                self.string_numbers[real_target] = len(self.string_numbers) + 1
            ending = '\r\n' if line.endswith('\r\n') else '\n'
            out.append(f'#line 1 {self.string_numbers[real_target]}{ending}')
            body = self.expand(target, self.string_numbers[real_target], stack, here)
            if body and not body.endswith('\n'):
                body += ending
            out.append(body)
            number += 1
            out.append(f'#line {number} {string_number}{ending}')
        return ''.join(out)


VERSION = re.compile(r'^[ \t]*#[ \t]*version[ \t]+\d+[^\r\n]*(\r?\n)', re.M)
UNIFORM_LOCATION = re.compile(r'layout[ \t]*\([ \t]*location[ \t]*=[ \t]*\d+[ \t]*\)[ \t]*(?=uniform\b)')
LAYOUT = re.compile(r'layout[ \t]*\(([^()]*)\)')
BINDING = re.compile(r'^[ \t]*binding[ \t]*=[ \t]*\d+[ \t]*$')
PER_VERTEX = re.compile(r'\bout[ \t\r\n]+gl_PerVertex[ \t\r\n]*\{[^{}]*\}[ \t\r\n]*;')


def to_gles(text):
    """The expanded desktop text as GLSL ES 3.00 (see --gles above)."""
    m = VERSION.search(text)
    if m is None:
        raise PreprocessError('--gles: the shader has no #version line')
    nl = m.group(1)
    head = f'#version 300 es{nl}precision highp float;{nl}precision highp int;{nl}#line 2 0{nl}'
    text = text[:m.start()] + head + text[m.end():]
    text = UNIFORM_LOCATION.sub('', text)

    def drop_binding(layout):
        items = layout.group(1).split(',')
        kept = [item.strip() for item in items if not BINDING.match(item)]
        if len(kept) == len(items):
            return layout.group(0)
        return f'layout({", ".join(kept)})' if kept else ''
    text = LAYOUT.sub(drop_binding, text)
    # Blank lines in place of the block, so later lines keep their numbers.
    text = PER_VERTEX.sub(lambda b: '\n' * b.group(0).count('\n'), text)
    return text


def write_atomically(path, text):
    folder = os.path.dirname(path) or '.'
    fd, temp = tempfile.mkstemp(prefix='.' + os.path.basename(path) + '.', dir=folder)
    try:
        with os.fdopen(fd, 'w', encoding='latin-1', newline='') as f:
            f.write(text)
        # mkstemp makes the file private; give it the usual permissions.
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temp, 0o666 & ~umask)
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def make_escape(path):
    return path.replace('\\', '\\\\').replace(' ', '\\ ').replace('#', '\\#').replace('$', '$$')


def main(argv):
    parser = argparse.ArgumentParser(description='Expands #include "file" lines of a GLSL source.')
    parser.add_argument('source')
    parser.add_argument('-o', '--output', help='output file (default: SOURCE.pr)')
    parser.add_argument('--depfile', help='also write a Makefile-style dependency file')
    parser.add_argument('--gles', action='store_true',
                        help='write GLSL ES 3.00 for WebGL2 (version, precision, no uniform locations or '
                             'block bindings, no gl_PerVertex block)')
    args = parser.parse_args(argv)
    output = args.output or args.source + '.pr'

    expander = Expander()
    try:
        text = expander.expand(args.source, 0, [])
        if args.gles:
            text = to_gles(text)
    except PreprocessError as e:
        print(f'preprocessor: {e}', file=sys.stderr)
        return 1
    # Errors name the file asked for, not the temporary one beside it.
    target = output
    try:
        write_atomically(output, text)
        if args.depfile:
            target = args.depfile
            deps = ' '.join(make_escape(f) for f in expander.files)
            write_atomically(args.depfile, f'{make_escape(output)}: {deps}\n')
    except OSError as e:
        print(f'preprocessor: cannot write {target}: {e.strerror}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
