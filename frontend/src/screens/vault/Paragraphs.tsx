import styled from "styled-components";

// A dialog's body text, one paragraph each.
export function Paragraphs({ texts }: { texts: string[] }) {
  return (
    <>
      {texts.map((text) => (
        <Paragraph key={text}>{text}</Paragraph>
      ))}
    </>
  );
}

const Paragraph = styled.p`
  margin: 0 0 1rem;

  &:last-child {
    margin-bottom: 0;
  }
`;
