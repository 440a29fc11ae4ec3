"""Class members and shared definitions: the entries of DEFINE VARIABLE (a DATA-MEMBER in a class, a
GLOBAL-VARIABLE when NEW GLOBAL SHARED), PROPERTY and EVENT, SHARED temp-tables, datasets and
buffers; ACCESS and UPDATE of members ("Class:member"), INVOKE of the class's own methods, of
THIS-OBJECT and SUPER, class-event PUBLISH and SUBSCRIBE, and property accessors."""

from .model import MODIFIERS, TYPES, Buf, _as_type, _param_types, _parameters
from .source import Statement

ACCESS_MODES = ("PUBLIC", "PROTECTED", "PRIVATE", "PACKAGE-PRIVATE", "PACKAGE-PROTECTED")
VARIABLE_WORDS = ("VARIABLE", "VAR", "VARI", "VARIA", "VARIAB", "VARIABL")
EVENT_CALLS = ("PUBLISH", "SUBSCRIBE", "UNSUBSCRIBE")


class Member:
    """A member of a class as references name it: its kind and the class that defines it (None for
    the class being compiled)."""

    def __init__(self, kind, owner=None):
        self.kind = kind    # "variable", "property", "event" or "method"
        self.owner = owner


class Accessor:
    """An open GET or SET accessor of a property: its parameter is known until its END."""

    def __init__(self, saved):
        self.saved = saved


class Members:
    """Class members and shared definitions; a part of Analysis, not used alone."""

    # --- what the class declares anywhere ----------------------------------------------------
    def declare_members(self, sts):
        """Methods and events may be used above their definition: they are known from the start."""
        for st in sts:
            words = st.words()
            toks = st.tokens
            if words[0] == "METHOD":
                texts = [t.text for t in toks]
                if "(" in texts and texts.index("(") >= 2:
                    name = toks[texts.index("(") - 1].text.lower()
                    self.members.setdefault(name, Member("method"))
                    if "PRIVATE" in words[1:texts.index("(")]:
                        self.private.add(name)
            elif words[0] in ("DEFINE", "DEF") and "EVENT" in words:
                at = words.index("EVENT") + 1
                if at < len(toks) and all(w in MODIFIERS for w in words[1:at - 1]):
                    self.members.setdefault(toks[at].text.lower(), Member("event"))

    def member(self, name):
        """The Member a name means in this class here (a local name hides it), or None."""
        low = name.lower()
        if not self.is_class or (self.locals is not None and low in self.locals["vars"]):
            return None
        return self.members.get(low)

    def owner_name(self, member):
        return member.owner or self.class_name

    def super_name(self):
        return self.superclass or "Progress.Lang.Object"

    # --- definitions ---------------------------------------------------------------------------
    def definition_entries(self, st, words):
        """The entries a DEFINE statement gives after its STRING entries; True when the statement
        opens a property accessor ("DEFINE PROPERTY p AS t GET():")."""
        toks = st.tokens
        k = 1
        while k < len(words) and words[k] in MODIFIERS:
            k += 1
        if k + 1 >= len(toks):
            return False
        modifiers, what, name = set(words[1:k]), words[k], toks[k + 1].text
        shared = "SHARED" in modifiers and "NEW" not in modifiers
        if what in VARIABLE_WORDS:
            if {"NEW", "GLOBAL", "SHARED"} <= modifiers:
                self.emit("GLOBAL-VARIABLE", name)
            elif self.is_class and self.locals is None:
                self.data_member(name, _as_type(words, toks, k + 2) or "", modifiers)
        elif what == "PROPERTY" and self.is_class:
            self.members[name.lower()] = Member("property")
            self.member_definition("PROPERTY", st, words, k, modifiers, "PUBLIC")
            at = max((j for j in range(k + 2, len(words)) if words[j] in ("GET", "SET")), default=None)
            if st.terminator == ":" and at is not None:
                self.accessor(Statement(toks[at:], st.terminator))
                return True
        elif what == "EVENT" and self.is_class:
            self.members[name.lower()] = Member("event")
            r = self.member_definition("EVENT", st, words, k, modifiers, "PUBLIC", typed=False)
            r.params = _parameters(toks)
        elif what in ("TEMP-TABLE", "WORK-TABLE", "WORKFILE") and shared:
            if what == "TEMP-TABLE":
                self.emit("SHR-TEMPTABLE", name)
            tt = self.temp_tables.get(name.lower())
            if tt is not None:
                self.use(Buf(("tt", tt.name.lower()), tt.name, tt, temp=tt), "shared", self.main)
        elif what == "DATASET" and shared:
            self.emit("SHR-DATASET", name)
        elif what == "BUFFER" and shared:
            buf = self.buffer(name)
            if buf is not None:
                self.use(buf, "free", self.main)
        elif what in ("INPUT", "OUTPUT", "INPUT-OUTPUT", "RETURN") and words[k + 1] in ("PARAMETER", "PARAM") \
                and k + 2 < len(toks) and words[k + 2] == "TABLE-HANDLE":
            self.table_handle_parameter(st, words, what, k + 3)
        return False

    def table_handle_parameter(self, st, words, mode, k):
        """DEFINE mode PARAMETER TABLE-HANDLE [FOR] h: a handle, listed with the routine's parameters."""
        if k < len(words) and words[k] == "FOR":
            k += 1
        if k >= len(words) or st.tokens[k].kind != "word":
            return
        name = st.tokens[k].text
        self.define_var(name, "handle")
        if self.routine is not self.main:
            self.routine.params.append((len(self.routine.params) + 1, mode, name, "TABLE-HANDLE", 0))

    def data_member(self, name, type_name, modifiers):
        """A variable of the class (DEFINE VARIABLE or VAR outside its methods): a DATA-MEMBER."""
        self.members[name.lower()] = Member("variable")
        self.member_entry("DATA-MEMBER", name, type_name, modifiers, "PRIVATE")

    def member_definition(self, kind, st, words, k, modifiers, default_access, typed=True):
        return self.member_entry(kind, st.tokens[k + 1].text, (_as_type(words, st.tokens, k + 2) or "")
                                 if typed else "", modifiers, default_access)

    def member_entry(self, kind, name, detail, modifiers, default_access):
        r = self.emit(kind, name, detail=detail)
        r.access = next((w for w in ACCESS_MODES if w in modifiers), default_access)
        r.static = "STATIC" in modifiers
        r.abstract = "ABSTRACT" in modifiers
        return r

    # --- property accessors ----------------------------------------------------------------------
    def accessor(self, st):
        """GET. / SET. / GET(): / SET(arg AS type): of a property: the argument is a local name of
        the accessor's body, which ends with END GET or END SET."""
        if st.terminator != ":":
            return
        local = {"buffers": {}, "vars": {}}
        for pname, ptype in _param_types(st.tokens):
            local["vars"][pname.lower()] = ptype
            self.declared.add(pname.lower())
        self.push(Accessor(self.locals), st)
        self.locals = local

    def close_accessor(self, item):
        self.locals = item.saved

    # --- references ------------------------------------------------------------------------------
    def member_ref(self, text, target):
        """ACCESS or UPDATE of a member: a data member or property of this class named alone or on
        THIS-OBJECT, or a property of an object whose class is known. True when entered."""
        parts = text.split(":")
        m = None
        if len(parts) == 1:
            m = self.member(text)
        elif len(parts) == 2 and parts[1] and parts[0].upper() == "THIS-OBJECT" and self.is_class:
            m = self.members.get(parts[1].lower())
        elif len(parts) == 2 and parts[1]:
            owner = self.object_class(parts[0])
            if owner is None:
                return False
        else:
            return False
        if len(parts) == 1 or m is not None or parts[0].upper() == "THIS-OBJECT":
            if m is None or m.kind not in ("variable", "property"):
                return False
            owner = self.owner_name(m)
        r = self.emit("UPDATE" if target else "ACCESS", "%s:%s" % (owner, parts[-1]))
        if m is not None and m.kind == "variable":
            r.data_member = "D"
        return True

    def object_class(self, name):
        """The class of a variable or parameter that holds an object, or None."""
        type_name = self.var_type(name)
        if type_name and "<" in type_name:
            # The members of a generic type's objects are not modelled.
            return None
        if type_name and type_name.lower() not in TYPES and type_name.upper() not in ("TABLE-HANDLE",):
            return self.resolve_class(type_name)
        return None

    def own_invoke(self, text):
        """INVOKE of a method of this class called by its name alone; True when entered."""
        m = self.member(text)
        if m is None or m.kind != "method":
            return False
        self.emit("INVOKE", "%s:%s" % (self.owner_name(m), text), deferred=True)
        return True

    def invoke(self, text):
        """A call written with ":": a method of an object of a known class, of THIS-OBJECT or of
        SUPER (INVOKE "Class:method"), or Publish/Subscribe/Unsubscribe of a class event."""
        parts = text.split(":")
        if len(parts) < 2 or not all(parts):
            return
        if parts[-1].upper() in EVENT_CALLS and self.event_call(parts):
            return
        if len(parts) != 2:
            return
        owner = self.call_owner(parts[0], parts[1])
        if owner is not None:
            self.emit("INVOKE", "%s:%s" % (owner, parts[1]), deferred=True)

    def call_owner(self, holder, name):
        """The class named for a member called on holder (THIS-OBJECT, SUPER or a variable)."""
        up = holder.upper()
        if up == "THIS-OBJECT" and self.is_class:
            m = self.members.get(name.lower())
            return self.owner_name(m) if m is not None else self.class_name
        if up == "SUPER" and self.is_class:
            m = self.members.get(name.lower())
            return m.owner if m is not None and m.owner else self.super_name()
        return self.object_class(holder)

    def event_call(self, parts):
        """Evt:Publish(...), THIS-OBJECT:Evt:Subscribe(...), obj:Evt:Unsubscribe(...): the entry
        names the event "Class:Evt"; True when entered."""
        event = parts[-2]
        if len(parts) == 2:
            m = self.member(event)
            if m is None or m.kind != "event":
                return False
            owner = self.owner_name(m)
        elif len(parts) == 3:
            owner = self.call_owner(parts[0], event)
            if owner is None:
                return False
        else:
            return False
        self.emit(parts[-1].upper(), "%s:%s" % (owner, event))
        return True
