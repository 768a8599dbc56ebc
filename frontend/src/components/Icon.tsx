import styled from "styled-components";

interface IconProps {
  src: string;
  size?: string;
  className?: string;
}

// A picture from assets/icons in a square box, scaled to fit and centred.
// Icons are decoration next to their label, so they are hidden from
// assistive technology.
export function Icon({ src, size = "1.5rem", className }: IconProps) {
  return <Box aria-hidden="true" className={className} $src={src} $size={size} />;
}

const Box = styled.span<{ $src: string; $size: string }>`
  display: inline-block;
  flex-shrink: 0;
  width: ${({ $size }) => $size};
  height: ${({ $size }) => $size};
  background: url("${({ $src }) => $src}") center / contain no-repeat;
`;
