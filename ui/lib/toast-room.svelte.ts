// The room the notifications and a view's controls leave each other.
//
// A view with buttons along the window's bottom edge (the console) sets `bottom` (pixels from
// that edge to the top of its buttons), so that notifications stack above them instead of over
// them; the notification area reports the height of its stack in `height`, so that the view
// can give that height up above its buttons.
//
// A view whose controls end above the window's bottom (the form) sets `below` (pixels from the
// window's top to the bottom of its lowest control) and, for its last rows, which are narrower
// than the window, `besideLeft` (pixels from the window's left to their right end) and
// `besideTop` (pixels from the window's top to where those rows begin). Notifications stay at
// the bottom centre while the stack fits under the controls, and otherwise move right, beside
// those last rows.
//
// All are 0 when no view asks for room.
export const toastRoom = $state({ bottom: 0, height: 0, below: 0, besideLeft: 0, besideTop: 0 });
