// Specification ids of the QvStanza block. What every configuration stanza carries.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarQvStanzaORIGIN, 196000)
QV_SPEC(QV_VarStanzaName, 196001)
QV_FIELD(QV_VarStanzaValues, 196002, values, QvKeywordValuesCoding)
