/*
 * Converts between PNG bytes and GDI bitmaps through the Windows Imaging Component. DecodePng
 * reads a PNG's first frame as premultiplied 32-bit BGRA, scales it when a size is given, and
 * copies it into a top-down DIB section. It then lays the pixels over a background colour so that
 * each one ends opaque. CaptureWindowPng paints a window and its shown children into such a DIB
 * with WM_PRINT and encodes the pixels as PNG into a memory stream. ComScope and Com hold COM
 * setup and interface references for one call, so every early return releases what was taken.
 */
#include "platform/windows_image.h"

#include <objbase.h>
#include <wincodec.h>

#include <cstring>
#include <vector>

namespace platform::windows {
namespace {

// COM for the calling thread during one call; a thread that already has it
// keeps its own.
class ComScope {
 public:
  // A thread that already has COM in this mode gets S_FALSE, which still counts as success and
  // needs its own CoUninitialize; a thread in another apartment mode gets a failure and is left
  // untouched.
  ComScope() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT result_;
};

// One reference to a COM object, released once.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  // For a creation call to fill; used only on an empty holder, since an earlier pointer would
  // never be released.
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

bool CreateFactory(Com<IWICImagingFactory>* factory) {
  return SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(factory->out())));
}

// With 32 bits per pixel, rows are exactly width*4 bytes with no padding, the stride that
// CopyPixels and CreateBitmapFromMemory are given below; a negative height makes the first row the
// top one.
GdiObject<HBITMAP> TopDownBitmap(int width, int height, void** bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return GdiObject<HBITMAP>(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0));
}

// Draws the window (its client area, or all of it for a child), then each
// shown child from the bottom of the stack up, each into a picture of its
// own put in place: a default print request need not draw children (Wine's
// does not), and controls may clip by device coordinates, so they draw at
// the origin.
void DrawWithChildren(HWND window, HDC dc, bool whole) {
  ::SendMessageW(window, WM_PRINT, reinterpret_cast<WPARAM>(dc),
                 PRF_CLIENT | PRF_ERASEBKGND | (whole ? PRF_NONCLIENT : 0));
  std::vector<HWND> children;
  // GW_CHILD starts at the top of the z-order, so reversing the list paints the lowest child first
  // and lets higher ones paint over it.
  for (HWND c = ::GetWindow(window, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (!(::GetWindowLongPtrW(*it, GWL_STYLE) & WS_VISIBLE)) continue;
    RECT r{};
    ::GetWindowRect(*it, &r);
    ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) continue;
    HDC own = ::CreateCompatibleDC(dc);
    GdiObject<HBITMAP> picture(::CreateCompatibleBitmap(dc, w, h));
    if (own && picture) {
      HGDIOBJ previous = ::SelectObject(own, picture.get());
      // What the child leaves undrawn (a scroll bar's place, an edge) shows
      // what lies beneath, not an empty black bitmap.
      ::BitBlt(own, 0, 0, w, h, dc, r.left, r.top, SRCCOPY);
      // Whole, because a child's frame is part of what the parent shows.
      DrawWithChildren(*it, own, true);
      ::BitBlt(dc, r.left, r.top, w, h, own, 0, 0, SRCCOPY);
      ::SelectObject(own, previous);
    }
    // The picture is deselected above and freed when it leaves scope after the DC is gone.
    if (own) ::DeleteDC(own);
  }
}

}  // namespace

GdiObject<HBITMAP> DecodePng(ImageData image, COLORREF background, int width, int height) {
  // InitializeFromMemory takes a DWORD size, so larger buffers are refused rather than cut short.
  if (image.empty() || image.size > MAXDWORD) return nullptr;
  ComScope com;
  Com<IWICImagingFactory> factory;
  Com<IWICStream> stream;
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  Com<IWICFormatConverter> converter;
  if (!CreateFactory(&factory) || FAILED(factory->CreateStream(stream.out())) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(image.bytes), static_cast<DWORD>(image.size))) ||
      FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              decoder.out())) ||
      FAILED(decoder->GetFrame(0, frame.out())) || FAILED(factory->CreateFormatConverter(converter.out())) ||
      FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                                   nullptr, 0, WICBitmapPaletteTypeCustom)))
    return nullptr;
  IWICBitmapSource* source = converter.get();
  Com<IWICBitmapScaler> scaler;
  // Scaling happens only when both sizes are positive; otherwise the image keeps its own size.
  if (width > 0 && height > 0) {
    if (FAILED(factory->CreateBitmapScaler(scaler.out())) ||
        FAILED(scaler->Initialize(converter.get(), static_cast<UINT>(width), static_cast<UINT>(height),
                                  WICBitmapInterpolationModeFant)))
      return nullptr;
    source = scaler.get();
  }
  UINT w = 0, h = 0;
  if (FAILED(source->GetSize(&w, &h)) || w == 0 || h == 0) return nullptr;
  void* bits = nullptr;
  GdiObject<HBITMAP> bitmap = TopDownBitmap(static_cast<int>(w), static_cast<int>(h), &bits);
  if (!bitmap || FAILED(source->CopyPixels(nullptr, w * 4, w * 4 * h, static_cast<BYTE*>(bits))))
    return nullptr;
  // Premultiplied pixels: what shows through is the background's share.
  const BYTE under[3] = {GetBValue(background), GetGValue(background), GetRValue(background)};
  auto* pixel = static_cast<BYTE*>(bits);
  for (UINT i = 0; i < w * h; ++i, pixel += 4) {
    const unsigned clear = 255u - pixel[3];
    // Adds the background's share of the uncovered part: with alpha 64, blue 50 and a background
    // blue of 200, clear is 191 and 50 + (200*191 + 127)/255 = 200. A premultiplied value never
    // exceeds alpha, so the sum stays within 255.
    for (int c = 0; c < 3; ++c) pixel[c] = static_cast<BYTE>(pixel[c] + (under[c] * clear + 127) / 255);
    pixel[3] = 255;
  }
  return bitmap;
}

bool CaptureWindowPng(HWND window, std::string* png) {
  RECT client{};
  // An empty client area has nothing to draw.
  if (!::GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0) return false;
  const UINT w = static_cast<UINT>(client.right), h = static_cast<UINT>(client.bottom);
  void* bits = nullptr;
  GdiObject<HBITMAP> bitmap = TopDownBitmap(static_cast<int>(w), static_cast<int>(h), &bits);
  HDC memory = ::CreateCompatibleDC(nullptr);
  if (!bitmap || !memory) {
    if (memory) ::DeleteDC(memory);
    return false;
  }
  HGDIOBJ previous = ::SelectObject(memory, bitmap.get());
  DrawWithChildren(window, memory, false);
  ::SelectObject(memory, previous);
  ::DeleteDC(memory);

  ComScope com;
  Com<IWICImagingFactory> factory;
  Com<IWICBitmap> source;
  Com<IStream> out;
  Com<IWICBitmapEncoder> encoder;
  Com<IWICBitmapFrameEncode> frame;
  Com<IPropertyBag2> options;
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
  // The 32bppBGR format ignores the fourth byte, which GDI painting leaves undefined.
  if (!CreateFactory(&factory) ||
      FAILED(factory->CreateBitmapFromMemory(w, h, GUID_WICPixelFormat32bppBGR, w * 4, w * 4 * h,
                                             static_cast<BYTE*>(bits), source.out())) ||
      FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, out.out())) ||
      FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out())) ||
      FAILED(encoder->Initialize(out.get(), WICBitmapEncoderNoCache)) ||
      FAILED(encoder->CreateNewFrame(frame.out(), options.out())) || FAILED(frame->Initialize(options.get())) ||
      FAILED(frame->SetSize(w, h)) || FAILED(frame->SetPixelFormat(&format)) ||
      FAILED(frame->WriteSource(source.get(), nullptr)) || FAILED(frame->Commit()) || FAILED(encoder->Commit()))
    return false;
  // The HGLOBAL can be larger than what was written, so the PNG's length comes from Stat.
  STATSTG stat{};
  HGLOBAL memoryBlock = nullptr;
  if (FAILED(out->Stat(&stat, STATFLAG_NONAME)) || FAILED(::GetHGlobalFromStream(out.get(), &memoryBlock)))
    return false;
  const void* bytes = ::GlobalLock(memoryBlock);
  if (!bytes) return false;
  png->assign(static_cast<const char*>(bytes), static_cast<std::size_t>(stat.cbSize.QuadPart));
  ::GlobalUnlock(memoryBlock);
  return true;
}

}  // namespace platform::windows
