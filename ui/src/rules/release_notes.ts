// Release notes come from the update server: they become text and link records, never markup.
export type NotesPart = { text: string } | { text: string; href: string };
export type NotesBlock =
  | { kind: 'heading'; parts: NotesPart[] }
  | { kind: 'paragraph'; parts: NotesPart[] }
  | { kind: 'list'; items: NotesPart[][] };

const HEADING = /^#{1,3}\s+(\S.*)$/;
const ITEM = /^[-*]\s+(\S.*)$/;

// "[text](http...)" links in one left-to-right pass. The end of an address (the first ")" or
// white space) is remembered, so a long run of unclosed "](" is scanned once, not once per "(".
export function splitLinks(line: string): NotesPart[] {
  const parts: NotesPart[] = [];
  const pushText = (text: string) => {
    if (text === '') return;
    const last = parts[parts.length - 1];
    if (last && !('href' in last)) last.text += text;
    else parts.push({ text });
  };
  let plainStart = 0;
  let open = -1;
  let stop = -1;
  for (let i = 0; i < line.length; i += 1) {
    const c = line[i];
    if (c === '[') {
      open = i;
    } else if (c === ']') {
      if (open >= 0 && i > open + 1 && line[i + 1] === '(') {
        const start = i + 2;
        if (stop < start) {
          stop = start;
          while (stop < line.length && line[stop] !== ')' && !/\s/.test(line[stop]!)) stop += 1;
        }
        const address = line.slice(start, stop);
        if (line[stop] === ')' && /^https?:\/\/./.test(address)) {
          pushText(line.slice(plainStart, open));
          parts.push({ text: line.slice(open + 1, i), href: address });
          i = stop;
          plainStart = stop + 1;
        }
      }
      open = -1;
    }
  }
  pushText(line.slice(plainStart));
  return parts;
}

export function parseReleaseNotes(notes: string | null | undefined): NotesBlock[] {
  const blocks: NotesBlock[] = [];
  let paragraph: string[] | null = null;
  let list: NotesPart[][] | null = null;
  const endParagraph = () => {
    if (paragraph) blocks.push({ kind: 'paragraph', parts: splitLinks(paragraph.join(' ')) });
    paragraph = null;
  };
  const endList = () => {
    if (list) blocks.push({ kind: 'list', items: list });
    list = null;
  };
  for (const raw of (notes ?? '').replace(/\r\n/g, '\n').split('\n')) {
    const line = raw.trim();
    if (line === '') {
      endParagraph();
      endList();
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      endParagraph();
      endList();
      blocks.push({ kind: 'heading', parts: splitLinks(heading[1]!) });
      continue;
    }
    const item = ITEM.exec(line);
    if (item) {
      endParagraph();
      (list ??= []).push(splitLinks(item[1]!));
      continue;
    }
    endList();
    (paragraph ??= []).push(line);
  }
  endParagraph();
  endList();
  return blocks;
}
