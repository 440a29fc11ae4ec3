&SCOPED-DEFINE deep from-inner
"inner {&s} {&inner} {1} {&who}"
&UNDEFINE s
"undefined {&s}"
