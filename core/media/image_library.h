#pragma once
// libvips is started once per process, by whichever thread needs it first. Only the files
// built with libvips' flags (core_vips) call it.
namespace tavrin {

// Throws Error when the library cannot start.
void startImageLibrary();

}  // namespace tavrin
