#version 430
// Vertex stage shared by both passes: the rectangle drawn with glRects
// reaches attribute 0 as the fixed vertex position and is passed through,
// so p runs over [-1, 1] x [-1, 1] with (-1, -1) at the lower left.

layout(location = 0) in vec2 inVer;
out vec2 p;

// Separable programs must redeclare the per-vertex block they write.
out gl_PerVertex
{
    vec4 gl_Position;
};

void main()
{
    p = inVer;
    gl_Position = vec4(inVer, 0.0, 1.0);
}
