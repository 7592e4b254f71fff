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

# rendition_photos: the 24 MP and 12 MP JPEGs the image-path benches share, made once under
# $VISTELO_BENCH_DATA/rendition, which `data` then names.
rendition_photos() {
  export VISTELO_BENCH_DATA="${VISTELO_BENCH_DATA:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}"
  data="$VISTELO_BENCH_DATA/rendition"
  mkdir -p "$data"
  make_photo "$data/24mp.jpg" 6000 4000
  make_photo "$data/12mp.jpg" 4000 3000
}
