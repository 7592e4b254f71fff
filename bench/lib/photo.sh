# make_photo PATH WIDTH HEIGHT: a noisy photo-like colour JPEG (quality 90) made with vips, once.
make_photo() {
  [ -f "$1" ] && return
  local tmp
  tmp=$(mktemp -d)
  for band in r g b; do
    vips gaussnoise "$tmp/$band-n.v" "$2" "$3" --sigma 40 --mean 128
    vips gaussblur "$tmp/$band-n.v" "$tmp/$band.v" 1.2
  done
  vips bandjoin "$tmp/r.v $tmp/g.v $tmp/b.v" "$tmp/rgb.v"
  vips cast "$tmp/rgb.v" "$tmp/u.v" uchar
  vips jpegsave "$tmp/u.v" "$1.part.jpg" --Q 90
  mv "$1.part.jpg" "$1"
  rm -rf "$tmp"
}
