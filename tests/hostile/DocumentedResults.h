// The result codes the public header documents for each operation, read from include/KORVO.h
// itself: the codes named in the operation's own comment (the comments of its declaration group,
// up to its declaration), in the operations that comment names (a "as ADC_GetConfig" or "the ring
// start's 1784" brings the other operation's codes along, and so on through the comments of
// the operations named), in the free-standing comments of its
// section (the heading and the paragraphs that govern a whole family), and, for board operations
// (those that take a device index), in the header's paragraph of results every board operation
// may give. A number counts as a code only when it is a row of the result-code table.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace korvo::hostile {

class DocumentedResults {
public:
    static const DocumentedResults &Instance();

    bool Parsed() const { return error_.empty() && !own_.empty(); }
    const std::string &Error() const { return error_; }
    bool Declared(const std::string &operation) const { return own_.count(operation) != 0; }
    // The codes documented for `operation`; `boardOperation`: it takes a device index.
    std::set<uint32_t> Allowed(const std::string &operation, bool boardOperation) const;
    // The codes of the paragraph for every board operation.
    const std::set<uint32_t> &General() const { return general_; }

private:
    DocumentedResults();
    std::set<uint32_t> CodesIn(const std::string &text) const;

    std::set<uint32_t> table_;                        // every row of the result-code table
    std::set<uint32_t> general_;                      // the paragraph for every board operation
    std::map<std::string, std::string> own_;          // operation -> its own comments
    std::map<std::string, std::string> section_;      // operation -> its section's free comments
    std::string error_;
};

}  // namespace korvo::hostile
