// How the window renders. Without a GPU, Mesa draws OpenGL on the CPU (llvmpipe): WebKit's
// accelerated compositing then costs about 150 ms at start and 100 MB of memory for nothing a
// CPU renderer does not do faster, and GTK's OpenGL probe alone takes another 100 ms. So on a
// machine with no GPU render node the window renders without OpenGL.
#pragma once

#include <string_view>

namespace halvero::app {

// Whether the machine has a GPU render node (a /dev/dri/renderD* device) in `dri_folder`.
bool has_render_node(std::string_view dri_folder = "/dev/dri");

// Before GTK and WebKit start: on a machine without a render node, turns off GTK's OpenGL
// (GDK_GL=disable) and WebKit's accelerated compositing (WEBKIT_DISABLE_COMPOSITING_MODE=1, which
// the page's processes inherit), each unless the environment already sets it.
void choose_rendering();

}  // namespace halvero::app
