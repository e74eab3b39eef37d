"""The shader preprocessor run as the game runs it: include resolution,
#line bookkeeping, errors, the dependency file."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'shaders', 'preprocessor.py')


class Preprocessor(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='kv-preprocessor-')
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', newline='') as f:
            f.write(text)

    def read(self, name):
        with open(os.path.join(self.dir, name), newline='') as f:
            return f.read()

    def run_on(self, *args):
        return subprocess.run([sys.executable, SCRIPT, *args], cwd=self.dir,
                              capture_output=True, text=True)

    def test_source_without_includes_is_copied_byte_for_byte(self):
        text = '#version 440\r\n#line 1 0\n// # include in a comment\nvoid main() {}'
        self.write('a.glsl', text)
        result = self.run_on('a.glsl')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read('a.glsl.pr'), text)

    def test_nested_includes_resolve_relative_to_the_including_file(self):
        self.write('src/main.glsl',
                   '#version 440\n#line 1 0\nfloat a;\n  #  include "lib/one.glsl"  // the helpers\nfloat b;\n')
        self.write('src/lib/one.glsl', 'float one;\n#include "two.glsl"\nfloat one_after;')
        self.write('src/lib/two.glsl', 'float two;\n')
        self.write('src/two.glsl', 'float wrong_two;\n')  # not the one beside one.glsl
        result = self.run_on('src/main.glsl', '--depfile', 'deps.d')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read('src/main.glsl.pr'),
                         '#version 440\n#line 1 0\nfloat a;\n'
                         '#line 1 1\nfloat one;\n'
                         '#line 1 2\nfloat two;\n#line 3 1\n'
                         'float one_after;\n#line 3 0\n'
                         'float b;\n')
        self.assertEqual(self.read('deps.d'),
                         'src/main.glsl.pr: src/main.glsl src/lib/one.glsl src/lib/two.glsl\n')

    def test_a_file_included_twice_keeps_its_source_string_number(self):
        self.write('m.glsl', '#include "x.glsl"\n#include "y.glsl"\n#include "x.glsl"\n')
        self.write('x.glsl', 'x;\n')
        self.write('y.glsl', 'y;\n')
        os.makedirs(os.path.join(self.dir, 'out'))
        result = self.run_on('m.glsl', '-o', 'out/m.txt')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read('out/m.txt'),
                         '#line 1 1\nx;\n#line 2 0\n'
                         '#line 1 2\ny;\n#line 3 0\n'
                         '#line 1 1\nx;\n#line 4 0\n')
        self.assertFalse(os.path.exists(os.path.join(self.dir, 'm.glsl.pr')))

    def test_errors_name_the_place_exit_nonzero_and_leave_the_old_output(self):
        cases = [
            ('missing include', {'m.glsl': 'a;\n#include "gone.glsl"\n'}, 'm.glsl:2', 'gone.glsl'),
            ('missing nested include', {'m.glsl': '#include "i/x.glsl"\n', 'i/x.glsl': '\n\n#include "y.glsl"\n'},
             os.path.join('i', 'x.glsl') + ':3', os.path.join('i', 'y.glsl')),
            ('cycle', {'m.glsl': '#include "x.glsl"\n', 'x.glsl': '#include "m.glsl"\n'}, 'x.glsl:1', 'cycle'),
            ('angle brackets', {'m.glsl': '#include <x.glsl>\n'}, 'm.glsl:1', 'only #include "file"'),
            ('missing source', {}, 'm.glsl', 'cannot read'),
        ]
        for name, files, place, words in cases:
            with self.subTest(name):
                shutil.rmtree(self.dir)
                os.makedirs(self.dir)
                for path, text in files.items():
                    self.write(path, text)
                self.write('m.glsl.pr', 'previous output\n')
                result = self.run_on('m.glsl')
                self.assertEqual(result.returncode, 1)
                self.assertIn(place, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertEqual(self.read('m.glsl.pr'), 'previous output\n')
                self.assertEqual(sorted(f for f in os.listdir(self.dir) if f.startswith('.')), [])

    @unittest.skipUnless(shutil.which('glslangValidator'), 'needs glslangValidator')
    def test_compiler_reports_an_error_at_the_included_files_line(self):
        self.write('m.glsl', '#version 440\n#line 1 0\n#include "body.glsl"\nout vec4 c;\n'
                             'void main() { c = vec4(f()); }\n')
        self.write('body.glsl', '// one\n// two\nfloat f() { return 1.0 +; }\n')
        self.assertEqual(self.run_on('m.glsl').returncode, 0)
        check = subprocess.run(['glslangValidator', '-S', 'frag', 'm.glsl.pr'], cwd=self.dir,
                               capture_output=True, text=True)
        self.assertNotEqual(check.returncode, 0)
        self.assertIn('1:3:', check.stdout)

        self.write('body.glsl', 'float f() { return 1.0; }\n')
        self.write('m.glsl', '#version 440\n#line 1 0\n#include "body.glsl"\nout vec4 c;\n'
                             'void main() { c = vec4(f() +); }\n')
        self.assertEqual(self.run_on('m.glsl').returncode, 0)
        check = subprocess.run(['glslangValidator', '-S', 'frag', 'm.glsl.pr'], cwd=self.dir,
                               capture_output=True, text=True)
        self.assertIn('0:3:', check.stdout)  # main's own numbering resumes after the include

    def test_gles_makes_glsl_es_300_and_keeps_every_other_line(self):
        cases = [
            ('fragment',
             '#version 440\n#line 1 0\nlayout(location = 0) uniform vec4 fpar[4];\n'
             'layout (location=4)  uniform vec4 hud;\n'
             'layout(std140, binding = 2) uniform B { vec4 b; };\n'
             'layout(binding = 1, std140) uniform C { vec4 c; };\n'
             'layout(binding=3) uniform D { vec4 d; };\n'
             'layout(location = 0) out vec4 color;\n',
             '#version 300 es\nprecision highp float;\nprecision highp int;\n#line 2 0\n#line 1 0\n'
             'uniform vec4 fpar[4];\nuniform vec4 hud;\n'
             'layout(std140) uniform B { vec4 b; };\n'
             'layout(std140) uniform C { vec4 c; };\n'
             ' uniform D { vec4 d; };\n'
             'layout(location = 0) out vec4 color;\n'),
            ('vertex',
             '#version 430\r\nlayout(location = 0) in vec2 v;\r\nout gl_PerVertex\r\n{\r\n    vec4 gl_Position;\r\n};\r\n'
             'void main() { gl_Position = vec4(v, 0.0, 1.0); }\r\n',
             '#version 300 es\r\nprecision highp float;\r\nprecision highp int;\r\n#line 2 0\r\n'
             'layout(location = 0) in vec2 v;\r\n\n\n\n\r\n'
             'void main() { gl_Position = vec4(v, 0.0, 1.0); }\r\n'),
        ]
        for name, source, expected in cases:
            with self.subTest(name):
                self.write('s.glsl', source)
                result = self.run_on('s.glsl', '--gles')
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.read('s.glsl.pr'), expected)

    def test_gles_without_a_version_line_fails_and_writes_nothing(self):
        self.write('s.glsl', 'void main() {}\n')
        result = self.run_on('s.glsl', '--gles')
        self.assertEqual(result.returncode, 1)
        self.assertIn('#version', result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, 's.glsl.pr')))

    @unittest.skipUnless(shutil.which('glslangValidator'), 'needs glslangValidator')
    def test_gles_form_of_the_games_shaders_is_valid_glsl_es(self):
        shaders = os.path.join(os.path.dirname(SCRIPT))
        for name, stage in [('vertex_shader.glsl', 'vert'), ('fragment_shader.glsl', 'frag'),
                            ('post_processing_shader.glsl', 'frag')]:
            with self.subTest(name):
                out = os.path.join(self.dir, name + '.es')
                result = self.run_on(os.path.join(shaders, name), '--gles', '-o', out)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(out, newline='') as f:
                    self.assertTrue(f.read().startswith('#version 300 es\n'))
                check = subprocess.run(['glslangValidator', '-S', stage, out], capture_output=True, text=True)
                self.assertEqual(check.returncode, 0, check.stdout)


if __name__ == '__main__':
    unittest.main()
