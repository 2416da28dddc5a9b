// A configuration stanza as an object: its kind, its name and its keyword
// values (its own lines with the "default" stanza's for the others), read
// through the settings table's defaults. A stanza is filled once, from a
// read configuration or from the configuration segment, before it is
// shared, and is not changed afterwards, so its values are read without a
// lock. Stanzas live in the configuration's stanza store (QvConfig), which
// holds one reference on each; lifetime as Context.
#ifndef QV_CONFIG_QV_STANZA_H
#define QV_CONFIG_QV_STANZA_H

#include <vector>

#include "config/KeywordValuesCoding.h"
#include "config/QvConfig.h"
#include "config/SettingsTable.h"
#include "config/StanzaKind.h"
#include "sdo/FieldTable.h"
#include "util/String.h"

class Stanza;

class QvStanza : public QvConfig {
public:
    explicit QvStanza(StanzaKind kind);
    ~QvStanza() override {}

    int type() const override { return QV_ContextType; }
    // The object type of the stanza's kind (QV_ClassType for a class).
    int sub_type() const override;
    const char* type_name() const override { return "QvStanza"; }

    // The object type of a stanza kind's objects.
    static QV_Type typeOfKind(StanzaKind kind);
    StanzaKind kind() const { return stanza_kind; }
    const string& getName() const { return name; }
    // Set once, before the stanza is filed or shared.
    void setName(const char* text) { name = text; }
    bool isDefault() const;

    // Takes the values of a stanza as read, and the read's count.
    virtual void initialize(const Stanza& read);
    const KeywordValues& getValues() const { return values; }
    // Typed reading of the values with the table's defaults for the kind.
    SettingValues settings() const { return SettingValues(values, settingScope()); }
    // The settings table's scope of the values: the kind's own, but the
    // configuration file's keywords for the local cluster.
    int settingScope() const;
    string text(const char* keyword) const { return settings().text(keyword); }
    int integer(const char* keyword) const { return settings().integer(keyword); }
    int64_t integer64(const char* keyword) const { return settings().integer64(keyword); }
    bool boolean(const char* keyword) const { return settings().boolean(keyword); }
    std::vector<string> list(const char* keyword) const { return settings().list(keyword); }

    // Sets `out` to the stanza as the stanza file writes it: "name: type =
    // kind" then one "   KEYWORD = value" line per value; returns `out`.
    string& to_string(string& out) override;

    Element* key() override;
    int matches(Element* key) override;

    // The name first, then the table's fields.
    int encode(QvStream& stream) override;
    int decode(QV_Specification id, QvStream& stream) override;
    Element* fetch(QV_Specification id) override;
    using Context::fetch;

#define QV_FIELDS_FILE "sdo/fields/QvStanzaFields.h"
#include "sdo/FieldTableDeclaration.h"

private:
    StanzaKind stanza_kind;
};

#endif
