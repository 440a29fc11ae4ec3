/* Included by the scoping test with one positional argument. */
&SCOPED-DEFINE inner from-outer
&GLOBAL-DEFINE shared from-outer
"outer {&s} {&inner} {1}"
{inner.i &who=outer}
"after-inner {&deep}"
&IF FALSE &THEN
swallowed-till-the-end-of-this-file
