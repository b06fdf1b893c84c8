// Qt implementations of the platform's dialog and event-pump seams.
