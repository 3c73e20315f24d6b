// Joining links found in forum pages with the page's URL, and rewriting
// picture tags to absolute URLs. Pure functions over shared compiled
// patterns: safe to call from the page workers and the main thread at once.
#pragma once

#include <string>
#include <string_view>

namespace forum {

// ".jpg", ".gif" or ".png", whichever is found first in that order of
// checking (ignoring case) anywhere in the text; ".jpg" when none is.
std::string PictureExt(std::string_view text);

// The scheme and host of a URL without a trailing "/": http://host/dir/p.php
// gives http://host, and so does http://host or http://host?x. A URL without
// "://" gives everything up to and including its first "/" (empty when none).
std::string UrlRoot(std::string_view url);

// The URL up to and including the last "/" of its path (a "/" inside the
// query or fragment does not count); http://host gives http://host/.
std::string UrlFolder(std::string_view url);

// The link resolved against the page URL. "&amp;" becomes "&" first; then:
// a link holding "://" stays as it is; "//host/x" takes the page's scheme;
// "/x" joins the page's root; "?q" replaces the query of the page's script
// (page URL without its query); anything else joins the page's folder.
std::string AbsoluteUrl(std::string_view pageUrl, std::string_view link);

// The source of one picture tag (src="..." in double quotes) resolved against
// the page URL; on success tag becomes the source as written. Empty, and tag
// unchanged, when the tag has no such source.
std::string ImgSrcToAbsolute(std::string& tag, std::string_view pageUrl);

// The text with the source of every picture tag made absolute; tags whose
// source is not in double quotes stay as they are.
std::string AbsolutizeImages(std::string_view html, std::string_view pageUrl);

// What the page's links are relative to: the URL of a <base href> in its head
// (made absolute against the page's URL) when it has one, else the page's URL.
std::string DocumentBase(std::string_view html, const std::string& pageUrl);

// A name or title as a page writes it, with its character references made
// the characters they stand for (&#233; &#x27; &#039; &eacute; &nbsp; ...),
// so "O&#039;Brien" reads "O'Brien". The text stays an HTML fragment: a
// reference to < > & or " is kept, in its named form ("&#38;" gives "&amp;"),
// and "&nbsp;" becomes a plain space. Anything else stays as it is.
std::string DecodeCharRefs(std::string_view text);

}  // namespace forum
