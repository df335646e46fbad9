// The colour styles of the launcher: a light unsharp mask on the picture, then saturation and
// contrast around mid grey. neutral.pfx and vibrant.pfx differ only in the three amounts.
uniform float u_sharpen;
uniform float u_saturation;
uniform float u_contrast;
void main() {
    vec3 c = texture(u_tex, v_uv).rgb;
    vec3 around = texture(u_tex, v_uv + vec2(u_rcp.x, 0.0)).rgb + texture(u_tex, v_uv - vec2(u_rcp.x, 0.0)).rgb +
                  texture(u_tex, v_uv + vec2(0.0, u_rcp.y)).rgb + texture(u_tex, v_uv - vec2(0.0, u_rcp.y)).rgb;
    c += u_sharpen * (c - 0.25 * around);
    float luma = dot(c, vec3(0.299, 0.587, 0.114));
    c = mix(vec3(luma), c, u_saturation);
    c = (c - 0.5) * u_contrast + 0.5;
    o = vec4(clamp(c, 0.0, 1.0), 1.0);
}
