/* Forced into every file of the tool (-include, the first entry of
 * QUORVEL_HARDEN_FLAGS): fortified C library calls at Debian's level, unless
 * the integrator's flags, their compiler wrapper or the compiler itself chose
 * a level already. A -D on the command line would instead clash with theirs. */
#ifndef _FORTIFY_SOURCE
#define _FORTIFY_SOURCE 2
#endif
