// The room the notifications and a view's bottom controls leave each other. A view with
// buttons along the window's bottom edge sets `bottom` (pixels from that edge to the top of
// its buttons), so that notifications stack above them instead of over them; the notification
// area reports the height of its stack in `height`, so that the view can give that height up
// above its buttons. Both are 0 when no view asks for room.
export const toastRoom = $state({ bottom: 0, height: 0 });
