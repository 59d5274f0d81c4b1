#pragma once
// The multi-byte encodings of Chinese, Japanese and Korean, read step by step
// as browsers read them (errors included), over index tables taken from
// ICU's converters and mended where browsers' tables differ.

#include <string>
#include <string_view>

namespace tavlo::base::cjk {

// GBK text is read by the gb18030 decoder, as browsers read it.
std::string decode_gb18030(std::string_view bytes);
// Big5 with the Hong Kong supplement (HKSCS).
std::string decode_big5(std::string_view bytes);
// EUC-KR with the Unified Hangul Code extension (windows-949).
std::string decode_euc_kr(std::string_view bytes);
std::string decode_shift_jis(std::string_view bytes);
std::string decode_euc_jp(std::string_view bytes);
std::string decode_iso_2022_jp(std::string_view bytes);

}  // namespace tavlo::base::cjk
