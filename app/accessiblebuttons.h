#ifndef MALVORANT_ACCESSIBLEBUTTONS_H
#define MALVORANT_ACCESSIBLEBUTTONS_H

// Qt Quick of this Qt tells assistive technology that every control is
// enabled, whatever its `enabled`: a button the screen shows disabled (and
// that does nothing) would be read out as one to press. The buttons get an
// accessible interface of the program's own that reports the disabled state
// (not focusable, no action then) and everything else as Qt Quick does.
namespace accessibility {

// Installs that interface ahead of Qt Quick's; once the application object
// exists (Qt Quick installs its own with it), before the window is loaded.
void reportDisabledButtons();

} // namespace accessibility

#endif
