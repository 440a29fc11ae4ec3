"""Class members and shared definitions: the entries of DEFINE VARIABLE (a DATA-MEMBER in a class, a
GLOBAL-VARIABLE when NEW GLOBAL SHARED), PROPERTY and EVENT, SHARED temp-tables, datasets and
buffers; ACCESS and UPDATE of members ("Class:member"), INVOKE of the class's own methods, of
THIS-OBJECT and SUPER, class-event PUBLISH and SUBSCRIBE, and property accessors."""

import re

from .defines import data_type, is_data_type
from .model import MODIFIERS, TYPES, Buf, _close_paren, _param_types, _parameters
from .source import Statement
from .tokens import punct

ACCESS_MODES = ("PUBLIC", "PROTECTED", "PRIVATE", "PACKAGE-PRIVATE", "PACKAGE-PROTECTED")
VARIABLE_WORDS = ("VARIABLE", "VAR", "VARI", "VARIA", "VARIAB", "VARIABL")
EVENT_CALLS = ("PUBLISH", "SUBSCRIBE", "UNSUBSCRIBE")
PROGRESS_OBJECT = "Progress.Lang.Object"
# The methods every class has from Progress.Lang.Object, which defines them.
OBJECT_METHODS = {"getclass", "tostring", "equals", "clone"}
NUMBER = re.compile(r"\d+(\.\d*)?|\.\d+")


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
                self.data_member(name, modifiers)
        elif what == "PROPERTY" and self.is_class:
            self.members[name.lower()] = Member("property")
            self.member_definition("PROPERTY", st, words, k, modifiers, "PUBLIC")
            at = max((j for j in range(k + 2, len(words)) if words[j] in ("GET", "SET")), default=None)
            if st.terminator == ":" and at is not None:
                self.accessor(Statement(toks[at:], st.terminator))
                return True
        elif what == "EVENT" and self.is_class:
            self.members[name.lower()] = Member("event")
            r = self.member_definition("EVENT", st, words, k, modifiers, "PUBLIC")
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

    def data_member(self, name, modifiers):
        """A variable of the class (DEFINE VARIABLE or VAR outside its methods): a DATA-MEMBER."""
        self.members[name.lower()] = Member("variable")
        self.member_entry("DATA-MEMBER", name, modifiers, "PRIVATE")

    def member_definition(self, kind, st, words, k, modifiers, default_access):
        return self.member_entry(kind, st.tokens[k + 1].text, modifiers, default_access)

    def member_entry(self, kind, name, modifiers, default_access):
        """The entry of a data member, property or event: its Detail is empty, whatever its type."""
        r = self.emit(kind, name)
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
        THIS-OBJECT (also at the head of a chain, Prop:attr), or a property of an object whose class
        is known. True when entered."""
        parts = text.split(":")
        head = self.chain_head(parts)
        if len(parts) == 1:
            m = self.member(text)
        elif len(parts) == 2 and parts[1] and parts[0].upper() == "THIS-OBJECT" and self.is_class:
            m = self.members.get(parts[1].lower())
        elif len(parts) == 2 and parts[1]:
            owner = self.object_class(parts[0])
            if owner is None:
                return head
            m = self.members.get(parts[1].lower()) if owner.lower() == self.class_name.lower() else None
            if m is not None and m.kind == "variable":
                self.member_use(m, parts[1], target)
            else:
                self.emit("UPDATE" if target else "ACCESS", "%s:%s" % (owner, parts[1]), "PUBLIC-PROPERTY")
            return True
        else:
            return head
        if m is None or m.kind not in ("variable", "property"):
            return head
        self.member_use(m, parts[-1], target)
        return True

    def member_use(self, m, name, target=False):
        """ACCESS or UPDATE of a data member or property of this class or one it inherits, named
        with the class that defines it; a property's context says which (the data member's is not
        known: left empty)."""
        r = self.emit("UPDATE" if target else "ACCESS", "%s:%s" % (self.owner_name(m), name))
        if m.kind == "variable":
            r.data_member = "D"
        else:
            r.context = "INHERITED-PROPERTY" if m.owner else "PROPERTY"

    def chain_head(self, parts):
        """A data member or property at the head of a chain (Handy:name, Prop:Go()) is read: its
        ACCESS. True when entered."""
        if len(parts) < 2 or not parts[0] or not parts[1]:
            return False
        m = self.member(parts[0])
        if m is None or m.kind not in ("variable", "property"):
            return False
        self.member_use(m, parts[0])
        return True

    def object_class(self, name):
        """The class of a variable or parameter that holds an object, or None."""
        return self.class_of_type(self.var_type(name))

    def class_of_type(self, type_name):
        """The full name of the class a declared type names, or None: a data type (written as a
        leading part too: AS WIDGET, AS HAND, AS COMPONENT-HANDLE, which hold handles, no objects),
        unless a USING names a class so, and a generic type, whose members are not modelled."""
        if not type_name or "<" in type_name or type_name.upper() == "TABLE-HANDLE":
            return None
        if type_name.lower() in TYPES or is_data_type(type_name.upper()):
            low = type_name.lower()
            return next((u for u in self.usings if u.lower().endswith("." + low)), None)
        return self.resolve_class(type_name)

    def own_invoke(self, text, toks, open_at):
        """INVOKE of a method of this class called by its name alone; True when entered."""
        m = self.member(text)
        if m is None or m.kind != "method":
            return False
        self.emit("INVOKE", "%s:%s" % (self.owner_name(m), text), self.call_signature(toks, open_at),
                  deferred=True)
        return True

    def invoke(self, text, toks, open_at):
        """A call written with ":": a method of an object of a known class, of THIS-OBJECT or of
        SUPER (INVOKE "Class:method" with the call's signature), or Publish/Subscribe/Unsubscribe
        of a class event."""
        parts = text.split(":")
        if len(parts) < 2 or not all(parts):
            return
        self.chain_head(parts)
        if parts[-1].upper() in EVENT_CALLS and self.event_call(parts):
            return
        if len(parts) != 2:
            return
        owner = self.call_owner(parts[0], parts[1])
        if owner is not None:
            self.emit("INVOKE", "%s:%s" % (owner, parts[1]), self.call_signature(toks, open_at), deferred=True)

    def call_owner(self, holder, name):
        """The class named for a member called on holder (THIS-OBJECT, SUPER or a variable): the
        class that defines it, Progress.Lang.Object for its own methods that no class in between
        defines."""
        up = holder.upper()
        if up in ("THIS-OBJECT", "SUPER") and self.is_class:
            m = self.members.get(name.lower())
            if m is not None and (up == "THIS-OBJECT" or m.owner):
                return self.owner_name(m)
            if m is None and name.lower() in OBJECT_METHODS and self.members_known:
                return PROGRESS_OBJECT
            return self.class_name if up == "THIS-OBJECT" else self.super_name()
        return self.object_class(holder)

    def call_signature(self, toks, open_at):
        """The signature of the call whose arguments' parenthesis opens at open_at, as the
        cross-reference writes it ("INPUT character,INPUT logical"): "" without arguments, and
        when the type of an argument is not known here (only constants, variables, parameters,
        properties and fields are typed)."""
        close = _close_paren(toks, open_at)
        args, current, depth = [], [], 0
        for t in toks[open_at + 1:close]:
            depth += {"(": 1, "[": 1, ")": -1, "]": -1}.get(punct(t), 0)
            if depth == 0 and t.text == "," and t.kind == "punct":
                args.append(current)
                current = []
            else:
                current.append(t)
        if current:
            args.append(current)
        out = []
        for arg in args:
            mode = "INPUT"
            if arg and arg[0].up() in ("INPUT", "OUTPUT", "INPUT-OUTPUT"):
                mode, arg = arg[0].up(), arg[1:]
            type_name = self.expression_type(arg)
            if type_name is None:
                return ""
            out.append("%s %s" % (mode, type_name))
        return ",".join(out)

    def expression_type(self, toks):
        """The data type (or class) of an argument written as one constant or name, else None."""
        if len(toks) == 2 and punct(toks[0]) == "-":
            toks = toks[1:]
        if len(toks) != 1:
            return None
        t = toks[0]
        if t.kind == "string":
            return "character"
        if t.kind != "word":
            return None
        if NUMBER.fullmatch(t.text):
            if "." in t.text:
                return "decimal"
            return "integer" if int(t.text) < 2 ** 31 else "int64"
        if t.up() in ("TRUE", "FALSE", "YES", "NO"):
            return "logical"
        declared = self.var_type(t.text)
        if declared is not None:
            return data_type(declared) or self.class_of_type(declared)
        if ":" not in t.text and "." in t.text:
            found = self.field_of(t.text)
            if found is not None:
                return data_type(found[1].data_type)
        return None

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
